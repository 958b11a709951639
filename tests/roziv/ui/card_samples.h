#pragma once
// Card rows of every kind, filled by hand as the controller would fill them,
// with the pictures they name; shared by the card tests and the pictures.

#include <memory>
#include <vector>

#include "roziv/ui/rows.h"
#include "ui_support.h"

namespace ui_test {

// The markup's highlight colour for a theme, as the controller writes it.
inline const char* highlight_colour(bool dark) { return dark ? "#fbbf24" : "#b45309"; }

// Text, code (highlighted), rich text (titled, pinned), image, files, link
// (highlighted), colour; row i at x = i × 234, shortcuts 1 to 7, the second
// one selected. Pictures for `scale` go into `store`.
std::vector<roziv::ui::CardRow> sample_cards(bool dark, float scale, MapImageStore& store);

// One row of `kind` with the fields every card shows.
roziv::ui::CardRow card_row(int kind, float x = 0);

}  // namespace ui_test
