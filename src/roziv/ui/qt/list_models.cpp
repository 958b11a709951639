/*
 * Feeds row structs to the markup as Qt list models, one role per field. A compile-time table per
 * row type holds each field's name, reader and comparison, and reading, role names and change
 * detection all use it. Updates compare held rows with wanted ones and report just the roles that
 * differ. RowModel grows and shrinks with its input, while CardSlotModel never removes a row: it
 * marks surplus slots as not shown and reuses them later.
 */
#include "list_models.h"

#include <QColor>
#include <QUrl>

#include <array>
#include <string>

#include "strip_facade.h"
#include "styled_text.h"

namespace roziv::ui::qt {
namespace {

QVariant to_variant(int value) { return value; }
QVariant to_variant(bool value) { return value; }
QVariant to_variant(float value) { return static_cast<double>(value); }
QVariant to_variant(const std::string& value) { return to_qstring(value); }
QVariant to_variant(const Colour& c) { return QColor(c.r, c.g, c.b, c.a); }
QVariant to_variant(const ImageKey& image) { return image_url(image); }

// One role: its name in the markup, how to read it, and whether two rows hold
// the same value for it.
template <typename Row>
struct Field {
  const char* name;
  // Plain function pointers let the tables be constexpr, so the lambdas stored here must capture
  // nothing.
  QVariant (*read)(const Row&);
  bool (*same)(const Row&, const Row&);
};

template <typename T>
struct MemberOf;
// Splits a pointer to member so that field() can learn the row type from its template argument:
// &CardRow::title gives CardRow.
template <typename Row, typename Value>
struct MemberOf<Value Row::*> {
  using type = Row;
};

// Builds a whole entry from one member; the member's type picks the to_variant overload, so a new
// kind of value needs one that fits.
template <auto Member>
constexpr Field<typename MemberOf<decltype(Member)>::type> field(const char* name) {
  using Row = typename MemberOf<decltype(Member)>::type;
  return {name, [](const Row& row) { return to_variant(row.*Member); },
          [](const Row& a, const Row& b) { return a.*Member == b.*Member; }};
}

// The one name table per row type; its order is the order of the role enum.
template <typename Row>
struct Fields;

template <>
struct Fields<CardRow> {
  using Role = CardRole;
  // An entry's position decides its role, so moving one here means moving it in CardRole too.
  // preview_markup is spelled out because its reader converts the text, while its comparison uses
  // the raw member and avoids that work.
  static constexpr std::array table = {
      field<&CardRow::kind>("kind"),
      field<&CardRow::title>("title"),
      field<&CardRow::preview>("preview"),
      // The markup reaches the markup as StyledText (styled_text.h).
      Field<CardRow>{"preview_markup",
                     [](const CardRow& row) { return QVariant(to_qstring(styled_preview(row.preview_markup))); },
                     [](const CardRow& a, const CardRow& b) { return a.preview_markup == b.preview_markup; }},
      field<&CardRow::has_markup>("has_markup"),
      field<&CardRow::monospace>("monospace"),
      field<&CardRow::badge>("badge"),
      field<&CardRow::age>("age"),
      field<&CardRow::detail>("detail"),
      field<&CardRow::shortcut>("shortcut"),
      field<&CardRow::initial>("initial"),
      field<&CardRow::app_icon>("app_icon"),
      field<&CardRow::has_icon>("has_icon"),
      field<&CardRow::kind_colour>("kind_colour"),
      field<&CardRow::band_text>("band_text"),
      field<&CardRow::pinned>("pinned"),
      field<&CardRow::pinboard_colour>("pinboard_colour"),
      field<&CardRow::selected>("selected"),
      field<&CardRow::thumbnail>("thumbnail"),
      field<&CardRow::thumb_width>("thumb_width"),
      field<&CardRow::thumb_height>("thumb_height"),
      field<&CardRow::file_text>("file_text"),
      field<&CardRow::link_host>("link_host"),
      field<&CardRow::link_text>("link_text"),
      field<&CardRow::colour_text>("colour_text"),
      field<&CardRow::clip_colour>("clip_colour"),
      field<&CardRow::app_name>("app_name"),
      field<&CardRow::x>("x"),
  };
  // X is the last role, and with roles starting at UserRole + 1 its offset equals the entry count.
  // A missing or extra entry fails to compile; two swapped entries do not.
  static_assert(table.size() == int(CardRole::X) - Qt::UserRole);
};

template <>
struct Fields<ChipRow> {
  using Role = ChipRole;
  static constexpr std::array table = {
      field<&ChipRow::label>("label"),
      field<&ChipRow::icon>("icon"),
      field<&ChipRow::has_icon>("has_icon"),
      field<&ChipRow::selected>("selected"),
  };
  static_assert(table.size() == int(ChipRole::Selected) - Qt::UserRole);
};

template <>
struct Fields<PinboardTabRow> {
  using Role = PinboardTabRole;
  static constexpr std::array table = {
      field<&PinboardTabRow::name>("name"),
      field<&PinboardTabRow::count>("count"),
      field<&PinboardTabRow::colour>("colour"),
      field<&PinboardTabRow::selected>("selected"),
      field<&PinboardTabRow::is_pinboard>("is_pinboard"),
  };
  static_assert(table.size() == int(PinboardTabRole::IsPinboard) - Qt::UserRole);
};

template <>
struct Fields<ChoiceRow> {
  using Role = ChoiceRole;
  static constexpr std::array table = {
      field<&ChoiceRow::label>("label"),
      field<&ChoiceRow::hint>("hint"),
      field<&ChoiceRow::colour>("colour"),
      field<&ChoiceRow::has_colour>("has_colour"),
      field<&ChoiceRow::destructive>("destructive"),
  };
  static_assert(table.size() == int(ChoiceRole::Destructive) - Qt::UserRole);
};

// A palette row is a colour alone.
template <>
struct Fields<Colour> {
  using Role = PaletteRole;
  static constexpr std::array table = {
      Field<Colour>{"colour", [](const Colour& c) { return to_variant(c); },
                    [](const Colour& a, const Colour& b) { return a == b; }},
  };
  static_assert(table.size() == int(PaletteRole::Colour) - Qt::UserRole);
};

// Entry 0 has role 257 (UserRole is 256) and entry 3 has role 260.
constexpr int FIRST_ROLE = Qt::UserRole + 1;

// Appends to `roles` the role of every field in which the two rows differ.
template <typename Row>
void append_changed_roles(const Row& shown, const Row& wanted, QList<int>& roles) {
  const auto& table = Fields<Row>::table;
  for (size_t f = 0; f < table.size(); ++f) {
    if (!table[f].same(shown, wanted)) roles.append(FIRST_ROLE + int(f));
  }
}

template <typename Row>
QVariant read_field(const Row& row, int role) {
  const auto& table = Fields<Row>::table;
  // A built-in role such as DisplayRole (0) gives a negative index and so an empty QVariant.
  const int field = role - FIRST_ROLE;
  if (field < 0 || field >= int(table.size())) return {};
  return table[size_t(field)].read(row);
}

template <typename Row>
QHash<int, QByteArray> field_role_names() {
  QHash<int, QByteArray> result;
  const auto& table = Fields<Row>::table;
  for (size_t i = 0; i < table.size(); ++i) result.insert(FIRST_ROLE + int(i), table[i].name);
  return result;
}

}  // namespace

QUrl image_url(const ImageKey& image) {
  if (image.empty()) return {};
  // Encoding the whole key keeps '/', '?' and '#' from being read as URL structure: "a/b" becomes
  // "a%2Fb". The result is plain ASCII, so fromLatin1 loses nothing.
  const QByteArray name = QUrl::toPercentEncoding(to_qstring(image.key));
  return QUrl(QStringLiteral("image://roziv/") + QString::fromLatin1(name));
}

template <typename Row>
int RowModel<Row>::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

template <typename Row>
QVariant RowModel<Row>::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  return read_field(rows_[size_t(index.row())], role);
}

template <typename Row>
QHash<int, QByteArray> RowModel<Row>::roleNames() const {
  static const QHash<int, QByteArray> names = field_role_names<Row>();
  return names;
}

// Rows are matched by position, not identity, so a row added at the front shows up as changes in
// those after it. Going from 5 to 3 rows removes rows 3 and 4, then compares 0 to 2; going from 3
// to 5 compares 0 to 2, then inserts 3 and 4. The span must not view rows_ itself, which changes
// while the span is read.
template <typename Row>
void RowModel<Row>::update(std::span<const Row> rows) {
  const int old_count = int(rows_.size());
  const int new_count = int(rows.size());
  if (new_count < old_count) {
    // Both bounds are inclusive. The vector's size may change only between the begin and end
    // calls, or attached views lose track of the rows.
    beginRemoveRows({}, new_count, old_count - 1);
    rows_.erase(rows_.begin() + new_count, rows_.end());
    endRemoveRows();
  }
  QList<int> roles;
  for (int i = 0; i < std::min(old_count, new_count); ++i) {
    Row& shown = rows_[size_t(i)];
    const Row& wanted = rows[size_t(i)];
    roles.clear();
    append_changed_roles(shown, wanted, roles);
    if (roles.isEmpty()) continue;
    // Stored before the signal, because views may call data() from within it.
    shown = wanted;
    const QModelIndex changed = index(i);
    emit dataChanged(changed, changed, roles);
  }
  if (new_count > old_count) {
    beginInsertRows({}, old_count, new_count - 1);
    rows_.insert(rows_.end(), rows.begin() + old_count, rows.end());
    endInsertRows();
  }
  if (new_count != old_count) emit count_changed();
}

int CardSlotModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant CardSlotModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  // A hidden slot keeps its last field values; this role alone tells that it is out of use.
  if (role == CARD_SHOWN_ROLE) return size_t(index.row()) < shown_;
  return read_field(rows_[size_t(index.row())], role);
}

QHash<int, QByteArray> CardSlotModel::roleNames() const {
  static const QHash<int, QByteArray> names = [] {
    QHash<int, QByteArray> result = field_role_names<CardRow>();
    result.insert(CARD_SHOWN_ROLE, "shown");
    return result;
  }();
  return names;
}

// With 5 slots held and 3 shown, 4 rows refresh slots 0 to 3 and switch slot 3 on; 2 rows switch
// slot 2 off; 7 rows fill all 5 slots and insert slots 5 and 6.
void CardSlotModel::update(std::span<const CardRow> rows) {
  const size_t held = rows_.size(), was_shown = shown_;
  // data() answers the new state of a slot by the time its change is reported.
  shown_ = std::min(rows.size(), held);
  QList<int> roles;
  // Taking the larger count also visits slots that go out of use; slots hidden both before and
  // after are skipped.
  for (size_t i = 0; i < std::min(held, std::max(rows.size(), was_shown)); ++i) {
    const bool shown = i < rows.size();
    roles.clear();
    // A returning slot is compared with the old row it still holds, so fields that happen to match
    // are not reported.
    if (shown) append_changed_roles(rows_[i], rows[i], roles);
    if (shown != (i < was_shown)) roles.append(CARD_SHOWN_ROLE);
    if (roles.isEmpty()) continue;
    if (shown) rows_[i] = rows[i];
    const QModelIndex changed = index(int(i));
    emit dataChanged(changed, changed, roles);
  }
  if (rows.size() > held) {
    beginInsertRows({}, int(held), int(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin() + ptrdiff_t(held), rows.end());
    // Raised before endInsertRows so that views find the new slots shown when they first read
    // them.
    shown_ = rows.size();
    endInsertRows();
    emit count_changed();
  }
}

// The member templates are defined here and not in the header, so each row type used elsewhere
// needs an instantiation in this list.
template class RowModel<CardRow>;
template class RowModel<ChipRow>;
template class RowModel<PinboardTabRow>;
template class RowModel<ChoiceRow>;
template class RowModel<Colour>;

}  // namespace roziv::ui::qt
