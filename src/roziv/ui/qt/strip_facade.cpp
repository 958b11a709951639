/*
 * Holds the values the strip's markup shows and finds each by the position of its enum value.
 * Three static tables pair a field with its change signal; the constructor, `set`, `get` and
 * `change_signal` all go through them, so a property's storage and announcement stay together.
 * Writes pass through `assign`, which announces real changes only. Two more tables turn signal
 * enums into Qt signals, which the view uses both to connect handlers and to raise key effects.
 */
#include "strip_facade.h"

#include <QQmlEngine>

namespace roziv::ui::qt {

// The length is passed along because a string_view need not end in a zero byte.
QString to_qstring(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// In the order of the property enums of ui/view.h.
const std::array<StripFacade::Slot<QString>, TEXT_PROPERTY_COUNT> StripFacade::text_slots_ = {{
    {&StripFacade::query_, &StripFacade::query_changed},
    {&StripFacade::about_text_, &StripFacade::about_text_changed},
    {&StripFacade::notice_, &StripFacade::notice_changed},
    {&StripFacade::empty_text_, &StripFacade::empty_text_changed},
    {&StripFacade::count_text_, &StripFacade::count_text_changed},
    {&StripFacade::date_label_, &StripFacade::date_label_changed},
    {&StripFacade::dialog_title_, &StripFacade::dialog_title_changed},
    {&StripFacade::dialog_message_, &StripFacade::dialog_message_changed},
    {&StripFacade::dialog_input_, &StripFacade::dialog_input_changed},
    {&StripFacade::dialog_ok_label_, &StripFacade::dialog_ok_label_changed},
    {&StripFacade::dialog_secondary_label_, &StripFacade::dialog_secondary_label_changed},
}};
const std::array<StripFacade::Slot<bool>, FLAG_PROPERTY_COUNT> StripFacade::flag_slots_ = {{
    {&StripFacade::date_active_, &StripFacade::date_active_changed},
    {&StripFacade::dialog_has_secondary_, &StripFacade::dialog_has_secondary_changed},
    {&StripFacade::dialog_destructive_, &StripFacade::dialog_destructive_changed},
    {&StripFacade::dialog_show_colours_, &StripFacade::dialog_show_colours_changed},
}};
// Position is the only link to the enum: the value 2 reaches `dialog_colour_`, with
// `NUMBER_PROPERTIES[2].initial` as its start. A swapped row still compiles, since all rows have
// one type, and a missing row leaves null member pointers.
const std::array<StripFacade::Slot<int>, NUMBER_PROPERTY_COUNT> StripFacade::number_slots_ = {{
    {&StripFacade::chip_focus_, &StripFacade::chip_focus_changed},
    {&StripFacade::dialog_kind_, &StripFacade::dialog_kind_changed},
    {&StripFacade::dialog_colour_, &StripFacade::dialog_colour_changed},
    {&StripFacade::choice_index_, &StripFacade::choice_index_changed},
}};

// The models are members and also children of the facade. Members are destroyed before the QObject
// base, and each leaves its parent then, so the base does not delete them again.
StripFacade::StripFacade(QObject* parent)
    : QObject(parent),
      cards_(this),
      card_slots_(this),
      pinboard_tabs_(this),
      kind_chips_(this),
      app_chips_(this),
      palette_(this),
      choices_(this) {
  // Fields are written directly, without signals: nothing can be connected to an object still
  // under construction.
  for (size_t i = 0; i < text_slots_.size(); ++i) this->*text_slots_[i].field = to_qstring(TEXT_PROPERTIES[i].initial);
  for (size_t i = 0; i < flag_slots_.size(); ++i) this->*flag_slots_[i].field = FLAG_PROPERTIES[i].initial;
  for (size_t i = 0; i < number_slots_.size(); ++i) this->*number_slots_[i].field = NUMBER_PROPERTIES[i].initial;
  // The markup only borrows the models; they go with the facade.
  for (QObject* model : {static_cast<QObject*>(&cards_), static_cast<QObject*>(&card_slots_),
                         static_cast<QObject*>(&pinboard_tabs_),
                         static_cast<QObject*>(&kind_chips_), static_cast<QObject*>(&app_chips_),
                         static_cast<QObject*>(&palette_), static_cast<QObject*>(&choices_)}) {
    // The models are not heap objects of their own, so a delete by the QML engine's collector
    // would be fatal.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  }
}

QString StripFacade::toolkit_version() { return QString::fromLatin1(qVersion()); }

// Slots go first, so that whoever hears the cards model's changes finds the slots already holding
// the new rows.
void StripFacade::update_cards(std::span<const CardRow> rows) {
  card_slots_.update(rows);
  cards_.update(rows);
}

template <typename T>
void StripFacade::assign(const Slot<T>& slot, const T& value) {
  T& field = this->*slot.field;
  // This also ends loops: a handler that writes the same value back stops here.
  if (field == value) return;
  // Stored before the signal, as directly connected handlers read the property during the emit.
  field = value;
  emit(this->*slot.changed)();
}

void StripFacade::set(TextProperty p, const QString& value) { assign(text_slots_[size_t(p)], value); }
void StripFacade::set(FlagProperty p, bool value) { assign(flag_slots_[size_t(p)], value); }
void StripFacade::set(NumberProperty p, int value) { assign(number_slots_[size_t(p)], value); }
const QString& StripFacade::get(TextProperty p) const { return this->*text_slots_[size_t(p)].field; }
bool StripFacade::get(FlagProperty p) const { return this->*flag_slots_[size_t(p)].field; }
int StripFacade::get(NumberProperty p) const { return this->*number_slots_[size_t(p)].field; }

StripFacade::ChangeSignal StripFacade::change_signal(TextProperty p) { return text_slots_[size_t(p)].changed; }
StripFacade::ChangeSignal StripFacade::change_signal(FlagProperty p) { return flag_slots_[size_t(p)].changed; }
StripFacade::ChangeSignal StripFacade::change_signal(NumberProperty p) { return number_slots_[size_t(p)].changed; }

StripFacade::IndexCallback StripFacade::callback(IndexSignal signal) {
  // Must follow the order of `IndexSignal`. With two entries swapped, key effects would still
  // reach their handlers, since raising and connecting share this table, but clicks raised by name
  // in the markup would reach each other's.
  static constexpr std::array<IndexCallback, INDEX_SIGNAL_COUNT> table = {
      &StripFacade::card_clicked,      &StripFacade::card_activated,   &StripFacade::tab_clicked,
      &StripFacade::tab_edit,          &StripFacade::kind_chip_clicked, &StripFacade::app_chip_clicked,
      &StripFacade::choice_picked,
  };
  return table[size_t(signal)];
}

StripFacade::PlainCallback StripFacade::callback(Signal signal) {
  static constexpr std::array<PlainCallback, SIGNAL_COUNT> table = {
      &StripFacade::date_chip_clicked, &StripFacade::new_pinboard,  &StripFacade::menu,
      &StripFacade::dialog_accept,     &StripFacade::dialog_close, &StripFacade::dialog_secondary,
  };
  return table[size_t(signal)];
}

}  // namespace roziv::ui::qt
