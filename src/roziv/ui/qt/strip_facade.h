#pragma once
// The typed facade of the history window's markup: one object per window,
// given to the root component when it is created. It holds every property
// the markup shows, the six list models (and the card slots the markup draws
// the cards model's rows in) and the callbacks the markup raises (as Qt
// signals); the markup reads it and never decides anything.
//
// (1) A property write of the value the property holds changes nothing and
//     emits no change signal, from C++ and from the markup alike.
// (2) The models are created with the facade and never replaced; they are
//     updated in place (list_models.h).
// (3) The markup writes only query, dialog_input, dialog_colour and
//     choice_index.
//
// UI thread only.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>

#include "list_models.h"
#include "roziv/ui/view.h"

namespace roziv::ui::qt {

// UTF-8 to Qt's text.
QString to_qstring(std::string_view text);

class StripFacade : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the view creates the facade")

  Q_PROPERTY(QString query MEMBER query_ NOTIFY query_changed)
  Q_PROPERTY(QString about_text MEMBER about_text_ NOTIFY about_text_changed)
  Q_PROPERTY(QString notice MEMBER notice_ NOTIFY notice_changed)
  Q_PROPERTY(QString empty_text MEMBER empty_text_ NOTIFY empty_text_changed)
  Q_PROPERTY(QString count_text MEMBER count_text_ NOTIFY count_text_changed)
  Q_PROPERTY(QString date_label MEMBER date_label_ NOTIFY date_label_changed)
  Q_PROPERTY(QString dialog_title MEMBER dialog_title_ NOTIFY dialog_title_changed)
  Q_PROPERTY(QString dialog_message MEMBER dialog_message_ NOTIFY dialog_message_changed)
  Q_PROPERTY(QString dialog_input MEMBER dialog_input_ NOTIFY dialog_input_changed)
  Q_PROPERTY(QString dialog_ok_label MEMBER dialog_ok_label_ NOTIFY dialog_ok_label_changed)
  Q_PROPERTY(QString dialog_secondary_label MEMBER dialog_secondary_label_ NOTIFY dialog_secondary_label_changed)

  Q_PROPERTY(bool date_active MEMBER date_active_ NOTIFY date_active_changed)
  Q_PROPERTY(bool dialog_has_secondary MEMBER dialog_has_secondary_ NOTIFY dialog_has_secondary_changed)
  Q_PROPERTY(bool dialog_destructive MEMBER dialog_destructive_ NOTIFY dialog_destructive_changed)
  Q_PROPERTY(bool dialog_show_colours MEMBER dialog_show_colours_ NOTIFY dialog_show_colours_changed)

  Q_PROPERTY(int chip_focus MEMBER chip_focus_ NOTIFY chip_focus_changed)
  Q_PROPERTY(int dialog_kind MEMBER dialog_kind_ NOTIFY dialog_kind_changed)
  Q_PROPERTY(int dialog_colour MEMBER dialog_colour_ NOTIFY dialog_colour_changed)
  Q_PROPERTY(int choice_index MEMBER choice_index_ NOTIFY choice_index_changed)

  // The about badge's: the toolkit's version, as the program runs it.
  Q_PROPERTY(QString toolkit_version READ toolkit_version CONSTANT)

  Q_PROPERTY(roziv::ui::qt::RowListModel* cards READ cards CONSTANT)
  Q_PROPERTY(roziv::ui::qt::RowListModel* card_slots READ card_slots CONSTANT)
  Q_PROPERTY(roziv::ui::qt::RowListModel* pinboard_tabs READ pinboard_tabs CONSTANT)
  Q_PROPERTY(roziv::ui::qt::RowListModel* kind_chips READ kind_chips CONSTANT)
  Q_PROPERTY(roziv::ui::qt::RowListModel* app_chips READ app_chips CONSTANT)
  Q_PROPERTY(roziv::ui::qt::RowListModel* palette READ palette CONSTANT)
  Q_PROPERTY(roziv::ui::qt::RowListModel* choices READ choices CONSTANT)

 public:
  explicit StripFacade(QObject* parent = nullptr);

  void set(TextProperty property, const QString& value);
  void set(FlagProperty property, bool value);
  void set(NumberProperty property, int value);
  const QString& get(TextProperty property) const;
  bool get(FlagProperty property) const;
  int get(NumberProperty property) const;

  static QString toolkit_version();

  RowListModel* cards() { return &cards_; }
  RowListModel* card_slots() { return &card_slots_; }
  RowListModel* pinboard_tabs() { return &pinboard_tabs_; }
  RowListModel* kind_chips() { return &kind_chips_; }
  RowListModel* app_chips() { return &app_chips_; }
  RowListModel* palette() { return &palette_; }
  RowListModel* choices() { return &choices_; }

  CardModel& card_model() { return cards_; }
  const CardSlotModel& card_slot_model() const { return card_slots_; }
  // The cards model and its slots.
  void update_cards(std::span<const CardRow> rows);
  PinboardTabModel& pinboard_tab_model() { return pinboard_tabs_; }
  ChipModel& kind_chip_model() { return kind_chips_; }
  ChipModel& app_chip_model() { return app_chips_; }
  PaletteModel& palette_model() { return palette_; }
  ChoiceModel& choice_model() { return choices_; }

  // The change signal of each property, for whoever follows it from C++.
  using ChangeSignal = void (StripFacade::*)();
  static ChangeSignal change_signal(TextProperty property);
  static ChangeSignal change_signal(FlagProperty property);
  static ChangeSignal change_signal(NumberProperty property);

  // The callbacks the markup raises, in the markup's names.
  using IndexCallback = void (StripFacade::*)(int);
  using PlainCallback = void (StripFacade::*)();
  static IndexCallback callback(IndexSignal signal);
  static PlainCallback callback(Signal signal);

 signals:
  void query_changed();
  void about_text_changed();
  void notice_changed();
  void empty_text_changed();
  void count_text_changed();
  void date_label_changed();
  void dialog_title_changed();
  void dialog_message_changed();
  void dialog_input_changed();
  void dialog_ok_label_changed();
  void dialog_secondary_label_changed();
  void date_active_changed();
  void dialog_has_secondary_changed();
  void dialog_destructive_changed();
  void dialog_show_colours_changed();
  void chip_focus_changed();
  void dialog_kind_changed();
  void dialog_colour_changed();
  void choice_index_changed();

  void command(const QString& name, int index);
  void search_edited(const QString& text);
  void scrolled(qreal delta);
  void card_clicked(int slot);
  void card_activated(int slot);
  void tab_clicked(int index);
  void tab_edit(int index);
  void kind_chip_clicked(int index);
  void app_chip_clicked(int index);
  void choice_picked(int index);
  void date_chip_clicked();
  void new_pinboard();
  void menu();
  void dialog_accept();
  void dialog_close();
  void dialog_secondary();

 private:
  template <typename T>
  struct Slot {
    T StripFacade::*field;
    ChangeSignal changed;
  };
  static const std::array<Slot<QString>, TEXT_PROPERTY_COUNT> text_slots_;
  static const std::array<Slot<bool>, FLAG_PROPERTY_COUNT> flag_slots_;
  static const std::array<Slot<int>, NUMBER_PROPERTY_COUNT> number_slots_;

  template <typename T>
  void assign(const Slot<T>& slot, const T& value);

  QString query_, about_text_, notice_, empty_text_, count_text_, date_label_, dialog_title_, dialog_message_,
      dialog_input_, dialog_ok_label_, dialog_secondary_label_;
  bool date_active_ = false, dialog_has_secondary_ = false, dialog_destructive_ = false,
       dialog_show_colours_ = false;
  int chip_focus_ = 0, dialog_kind_ = 0, dialog_colour_ = 0, choice_index_ = 0;

  CardModel cards_;
  CardSlotModel card_slots_;
  PinboardTabModel pinboard_tabs_;
  ChipModel kind_chips_;
  ChipModel app_chips_;
  PaletteModel palette_;
  ChoiceModel choices_;
};

}  // namespace roziv::ui::qt
