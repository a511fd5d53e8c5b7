/*
 * Checks the data of the application menu and two rules that go with it: the next zoom level and
 * the label of an extra window. The tests work on plain values and open no window.
 */
#include "shell/app_menu.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zx::shell {
namespace {

TEST(MenuModel, ItemsTextsAndAccelerators) {
  const std::vector<Submenu> menu = app_menu_model(kMailProfile);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].text, "Fichier");
  EXPECT_EQ(menu[1].text, "Affichage");
  // Both submenus are flattened to id|text|accelerator, so one comparison covers content and
  // order. A row of "||" is an item whose three fields are all empty.
  std::vector<std::string> rows;
  for (const Submenu& submenu : menu) {
    for (const MenuItem& item : submenu.items)
      rows.push_back(item.id + "|" + item.text + "|" + item.accelerator);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "fenetre_nouvelle|Nouvelle fenêtre|<Control>n",
                      "nav_accueil|Accueil de Zerbanix Mail|<Control><Shift>h",
                      "||",
                      "nav_imprimer|Imprimer\u2026|",
                      "||",
                      "app_quitter|Quitter|<Control>q",
                      "nav_precedent|Page précédente|",
                      "nav_suivant|Page suivante|",
                      "nav_recharger|Recharger la page|",
                  }));
}

TEST(MenuModel, ZoomStaysBetweenFiftyAndThreeHundred) {
  std::uint32_t level = 100;
  // Twenty calls have to climb from 100 to 300, so a step must average at least 10, and the result
  // must stop exactly at the limit.
  for (int i = 0; i < 20; ++i) level = next_zoom_level(level, "zoom_plus");
  EXPECT_EQ(level, 300u);
  EXPECT_EQ(next_zoom_level(level, "zoom_plus"), 300u);
  level = 100;
  for (int i = 0; i < 5; ++i) level = next_zoom_level(level, "zoom_moins");
  EXPECT_EQ(level, 50u);
  EXPECT_EQ(next_zoom_level(level, "zoom_moins"), 50u);
  EXPECT_EQ(next_zoom_level(250, "zoom_normal"), 100u);
  // An id that is not a zoom command hands the level back unchanged.
  EXPECT_EQ(next_zoom_level(130, "nav_recharger"), 130u);
}

TEST(MenuModel, ExtraWindowLabelsGrowAndSkipTakenOnes) {
  std::atomic<std::uint32_t> counter{2};
  std::set<std::string> open = {"main", "fenetre-3"};
  const auto exists = [&](std::string_view label) { return open.contains(std::string(label)); };
  // The counter stands at 2 and fenetre-2 is free, so it is taken. The next call finds 3 open and
  // moves on to 4.
  EXPECT_EQ(next_extra_window_label(counter, exists), "fenetre-2");
  EXPECT_EQ(next_extra_window_label(counter, exists), "fenetre-4");
  open.clear();  // closed windows do not give their numbers back
  EXPECT_EQ(next_extra_window_label(counter, exists), "fenetre-5");
}

}  // namespace
}  // namespace zx::shell
