#include "shell/context_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zx::shell {
namespace {

using I = ContextItem;

struct Case {
  ContextTarget target;
  std::vector<ContextItem> items;
};

TEST(ContextMenu, OffersOnlyTheSafeItemsOfWhatWasClicked) {
  // (the link under the pointer, in text being written, with a selection) and the items offered
  const std::vector<Case> cases = {
      {{"", false, false}, {}},  // the page's background: no menu, so no reload
      {{"https://exemple.ch/plan", false, false}, {I::OpenLink, I::CopyLinkAddress}},
      {{"javascript:alert(1)", false, false}, {I::OpenLink, I::CopyLinkAddress}},  // opening it does nothing
      {{"", false, true}, {I::Copy}},
      {{"mailto:a@exemple.ch", false, true}, {I::OpenLink, I::CopyLinkAddress, I::Copy}},
      {{"", true, false}, {I::Cut, I::Copy, I::Paste, I::SelectAll}},
      {{"", true, true}, {I::Cut, I::Copy, I::Paste, I::SelectAll}},
      {{"https://exemple.ch/devis", true, false}, {I::Cut, I::Copy, I::Paste, I::SelectAll}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context_menu_items(c.target), c.items) << c.target.link << ' ' << c.target.editable;
  }
}

}  // namespace
}  // namespace zx::shell
