/*
 * Builds the Fichier and Affichage menus as plain data, moves a zoom level in steps of 10 between
 * 50 and 300, and finds free labels for further windows. Nothing is kept here between calls; the
 * label counter belongs to the caller.
 */
#include "shell/menu_model.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zx::shell {

std::vector<Submenu> app_menu_model(const AppProfile& profile) {
  return {
      Submenu{"Fichier",
              {
                  {"fenetre_nouvelle", "Nouvelle fenêtre", "<Control>n"},
                  {"nav_accueil", fmt::format("Accueil de {}", profile.product_name), "<Control><Shift>h"},
                  {"", "", ""},
                  {"nav_imprimer", "Imprimer\u2026", ""},
                  {"", "", ""},
                  {"app_quitter", "Quitter", "<Control>q"},
              }},
      Submenu{"Affichage",
              {
                  {"nav_precedent", "Page précédente", ""},
                  {"nav_suivant", "Page suivante", ""},
                  {"nav_recharger", "Recharger la page", ""},
              }},
  };
}

std::uint32_t next_zoom_level(std::uint32_t current, std::string_view id) {
  constexpr std::uint32_t kStep = 10;
  if (id == "zoom_plus") return std::min<std::uint32_t>(current + kStep, 300);
  // Compared before subtracting, so the unsigned value cannot wrap: 60 or less gives 50, 65 gives
  // 55.
  if (id == "zoom_moins") return current <= 50 + kStep ? 50 : current - kStep;
  if (id == "zoom_normal") return 100;
  return current;
}

std::string next_extra_window_label(std::atomic<std::uint32_t>& counter,
                                    const std::function<bool(std::string_view)>& label_exists) {
  while (true) {
    // A number whose label is taken is used up: with fenetre-2 present, a counter at 2 yields
    // fenetre-3 and stands at 4.
    std::string label = fmt::format("fenetre-{}", counter.fetch_add(1));
    if (!label_exists(label)) return label;
  }
}

}  // namespace zx::shell
