#pragma once
// The history window's six list models: Qt list models over the row records
// of ui/rows.h, one role per row field, named as the field; and the card
// strip's slots, over which the markup repeats its cards.
//
// (1) A model is never reset: `update` shrinks it (rows removed at the end),
//     reports `dataChanged` for exactly the rows and roles whose values
//     differ, then appends. A delegate whose row did not change is not
//     touched and keeps its hover and press state.
// (2) `count` changes, and is announced, only when rows are removed or added.
// (3) The card slots never shrink: slot i holds card row i while the cards
//     number more than i (its `shown` role, after the card roles), and keeps
//     its last row unshown after, so that the card items of a slot serve
//     every card that comes to its place (making a card's items costs far
//     more than changing them). Their changes are reported as in (1), `shown`
//     among the roles.
//
// UI thread only.

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <span>
#include <vector>

#include "roziv/ui/rows.h"

namespace roziv::ui::qt {

// What the markup sees of every model: a Qt list model with a row count that
// bindings can follow.
class RowListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY count_changed)

 public:
  using QAbstractListModel::QAbstractListModel;
  int count() const { return rowCount(); }

 signals:
  void count_changed();
};

// Roles, in the field order of the row records; role = Qt::UserRole + 1 + the
// field's position in its row's field table.
enum class CardRole : int {
  Kind = Qt::UserRole + 1,
  Title,
  Preview,
  PreviewMarkup,
  HasMarkup,
  Monospace,
  Badge,
  Age,
  Detail,
  Shortcut,
  Initial,
  AppIcon,
  HasIcon,
  KindColour,
  BandText,
  Pinned,
  PinboardColour,
  Selected,
  Thumbnail,
  ThumbWidth,
  ThumbHeight,
  FileText,
  LinkHost,
  LinkText,
  ColourText,
  ClipColour,
  AppName,
  X,
};
// The card slots' role after the card roles: the slot holds a card row.
inline constexpr int CARD_SHOWN_ROLE = int(CardRole::X) + 1;
enum class ChipRole : int { Label = Qt::UserRole + 1, Icon, HasIcon, Selected };
enum class PinboardTabRole : int { Name = Qt::UserRole + 1, Count, Colour, Selected, IsPinboard };
enum class ChoiceRole : int { Label = Qt::UserRole + 1, Hint, Colour, HasColour, Destructive };
enum class PaletteRole : int { Colour = Qt::UserRole + 1 };

// A model over rows of type Row (CardRow, ChipRow, PinboardTabRow, ChoiceRow,
// or Colour for the palette).
template <typename Row>
class RowModel final : public RowListModel {
 public:
  using RowListModel::RowListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // See (1) and (2) in the header comment.
  void update(std::span<const Row> rows);
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

// See (3) in the header comment.
class CardSlotModel final : public RowListModel {
 public:
  using RowListModel::RowListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void update(std::span<const CardRow> rows);
  // The slots that hold a card row: the first `shown()` ones.
  size_t shown() const { return shown_; }

 private:
  std::vector<CardRow> rows_;  // each slot's last row
  size_t shown_ = 0;
};

using CardModel = RowModel<CardRow>;
using ChipModel = RowModel<ChipRow>;
using PinboardTabModel = RowModel<PinboardTabRow>;
using ChoiceModel = RowModel<ChoiceRow>;
using PaletteModel = RowModel<Colour>;

// The URL under which the markup loads the picture named by `image`; empty for
// no picture.
QUrl image_url(const ImageKey& image);

}  // namespace roziv::ui::qt
