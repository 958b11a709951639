/*
 * Drives StripFacade, the row models and the strip view, and compares the signals they emit with
 * exact expectations. The property test walks the property tables, so an entry added there is
 * covered without a change here. Each model test takes one model through a chain of updates: a
 * step is compared with the rows left by the step before, and the spies are cleared between steps
 * whose signals must not mix. The view tests emit the facade's signals directly and look at the
 * handlers' effects around ui_test::settle(), since delivery is queued.
 */
#include <QColor>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>

#include "roziv/ui/qt/list_models.h"
#include "ui_support.h"

namespace {

using namespace roziv::ui;
using roziv::ui::qt::CardModel;
using roziv::ui::qt::CardRole;
using roziv::ui::qt::StripFacade;

// Every property: its initial value, a write of that value (from C++ and from
// the markup's side) notifies nothing, a new value notifies once, and writing
// it again notifies nothing.
TEST(StripFacade, PropertiesStartAtTheirInitialValuesAndIgnoreWritesOfTheValueTheyHold) {
  StripFacade facade;
  for (int i = 0; i < TEXT_PROPERTY_COUNT; ++i) {
    const auto p = TextProperty(i);
    const QString name = QString::fromLatin1(property_info(p).name);
    SCOPED_TRACE(name.toStdString());
    const QString initial = QString::fromLatin1(property_info(p).initial);
    EXPECT_EQ(facade.property(name.toLatin1()).toString(), initial);
    QSignalSpy spy(&facade, StripFacade::change_signal(p));
    facade.set(p, initial);
    facade.setProperty(name.toLatin1(), initial);
    EXPECT_EQ(spy.count(), 0);
    facade.set(p, QStringLiteral("gęś"));
    facade.set(p, QStringLiteral("gęś"));
    facade.setProperty(name.toLatin1(), QStringLiteral("gęś"));
    // Five writes, one signal: two of the initial value, then three of the new one, of which only
    // the first changes anything.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(facade.property(name.toLatin1()).toString(), QStringLiteral("gęś"));
  }
  for (int i = 0; i < FLAG_PROPERTY_COUNT; ++i) {
    const auto p = FlagProperty(i);
    SCOPED_TRACE(std::string(property_info(p).name));
    EXPECT_EQ(facade.get(p), property_info(p).initial);
    QSignalSpy spy(&facade, StripFacade::change_signal(p));
    facade.set(p, property_info(p).initial);
    // A flag has one other value, so negating the initial one works for either default: from false
    // the writes are false, true, true, true and only the second notifies.
    facade.set(p, !property_info(p).initial);
    facade.set(p, !property_info(p).initial);
    facade.setProperty(property_info(p).name.data(), !property_info(p).initial);
    EXPECT_EQ(spy.count(), 1);
  }
  for (int i = 0; i < NUMBER_PROPERTY_COUNT; ++i) {
    const auto p = NumberProperty(i);
    SCOPED_TRACE(std::string(property_info(p).name));
    EXPECT_EQ(facade.property(property_info(p).name.data()).toInt(), property_info(p).initial);
    QSignalSpy spy(&facade, StripFacade::change_signal(p));
    facade.set(p, property_info(p).initial);
    facade.setProperty(property_info(p).name.data(), property_info(p).initial);
    // 7 must differ from the initial value of every number property: one that started at 7 would
    // notify nothing and fail the count below.
    facade.set(p, 7);
    facade.set(p, 7);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(facade.get(p), 7);
  }
  EXPECT_EQ(facade.get(NumberProperty::ChipFocus), 7);
}

// Sets title and x only. The other fields keep their defaults, so two of these cards can differ
// only in the Title and X roles, which the expected role lists below count on.
CardRow card(std::string title, float x) {
  CardRow row;
  row.title = std::move(title);
  row.x = x;
  return row;
}

struct Spies {
  explicit Spies(qt::RowListModel& model)
      : inserted(&model, &QAbstractItemModel::rowsInserted),
        removed(&model, &QAbstractItemModel::rowsRemoved),
        changed(&model, &QAbstractItemModel::dataChanged),
        reset(&model, &QAbstractItemModel::modelReset),
        count(&model, &qt::RowListModel::count_changed) {}
  // Leaves reset out: its count runs through the whole test, so the check at the end catches a
  // model reset in any step.
  void clear() {
    inserted.clear();
    removed.clear();
    changed.clear();
    count.clear();
  }
  // (first row, last row) of each signal, and the roles of each change.
  static std::vector<std::pair<int, int>> ranges(const QSignalSpy& spy, int first_arg) {
    std::vector<std::pair<int, int>> result;
    for (const auto& args : spy) {
      // dataChanged has two model indexes as arguments 0 and 1. rowsInserted and rowsRemoved have
      // the parent first and the rows as integers in 1 and 2. Callers pass 0 for changed and 1 for
      // the others; three rows inserted into an empty model give {0, 2}.
      if (first_arg == 0) {
        result.emplace_back(args[0].toModelIndex().row(), args[1].toModelIndex().row());
      } else {
        result.emplace_back(args[1].toInt(), args[2].toInt());
      }
    }
    return result;
  }
  std::vector<QList<int>> roles() const {
    std::vector<QList<int>> result;
    // Argument 2 of dataChanged is its role list. The tests compare these lists in order, so the
    // order of roles within one signal is part of the expectation.
    for (const auto& args : changed) result.push_back(args[2].value<QList<int>>());
    return result;
  }
  QSignalSpy inserted, removed, changed, reset, count;
};

int role(CardRole r) { return int(r); }

TEST(RowModel, UpdatesReportExactlyTheRowsAndRolesThatChanged) {
  CardModel model;
  Spies spies(model);
  using Ranges = std::vector<std::pair<int, int>>;

  const std::vector<CardRow> three = {card("a", 0), card("b", 234), card("c", 468)};
  model.update(three);
  EXPECT_EQ(Spies::ranges(spies.inserted, 1), (Ranges{{0, 2}}));
  EXPECT_TRUE(spies.changed.isEmpty());
  EXPECT_EQ(spies.count.count(), 1);
  spies.clear();

  // The same rows again: nothing at all.
  model.update(three);
  EXPECT_TRUE(spies.inserted.isEmpty() && spies.removed.isEmpty() && spies.changed.isEmpty());

  // The selection moves from none to row 1 and row 2 scrolls: two changes,
  // each naming only its own role.
  std::vector<CardRow> edited = three;
  edited[1].selected = true;
  edited[2].x = 400;
  // Rows 1 and 2 are neighbours but changed in different roles, so they are not merged into one
  // {1, 2} range.
  model.update(edited);
  EXPECT_EQ(Spies::ranges(spies.changed, 0), (Ranges{{1, 1}, {2, 2}}));
  EXPECT_EQ(spies.roles(), (std::vector<QList<int>>{{role(CardRole::Selected)}, {role(CardRole::X)}}));
  EXPECT_TRUE(spies.inserted.isEmpty() && spies.removed.isEmpty());
  EXPECT_EQ(spies.count.count(), 0);
  spies.clear();

  // Shrink: the last row goes, the others are untouched.
  model.update(std::span(edited).first(2));
  EXPECT_EQ(Spies::ranges(spies.removed, 1), (Ranges{{2, 2}}));
  EXPECT_TRUE(spies.changed.isEmpty());
  spies.clear();

  // One edit and two new rows: the edit, then the append.
  std::vector<CardRow> grown = {card("a2", 0), edited[1], card("d", 468), card("e", 702)};
  // Against the held rows: row 0 goes from "a" to "a2", row 1 is the same as before, and rows 2
  // and 3 lie past the end, hence one Title change and the insertion {2, 3}.
  model.update(grown);
  EXPECT_EQ(Spies::ranges(spies.changed, 0), (Ranges{{0, 0}}));
  EXPECT_EQ(spies.roles(), (std::vector<QList<int>>{{role(CardRole::Title)}}));
  EXPECT_EQ(Spies::ranges(spies.inserted, 1), (Ranges{{2, 3}}));
  EXPECT_TRUE(spies.removed.isEmpty());

  // Emptied, then refilled: removal and insertion, never a reset.
  model.update({});
  model.update(three);
  EXPECT_EQ(spies.reset.count(), 0);
  EXPECT_EQ(model.rows(), three);
  EXPECT_EQ(model.count(), 3);
}

// A slot outlives its row: the cards going and coming back, or others
// coming to their places, change only `shown` and the fields that differ,
// and slots are added only past the most cards held before.
TEST(CardSlotModel, SlotsOutliveTheirRowsAndReportOnlyWhatChanged) {
  // Here rowCount() is the number of slots and shown() the number of cards in use; the two part as
  // soon as an update brings fewer cards than before.
  qt::CardSlotModel model;
  Spies spies(model);
  using Ranges = std::vector<std::pair<int, int>>;
  const int shown = qt::CARD_SHOWN_ROLE;
  EXPECT_EQ(model.roleNames().value(shown), "shown");
  EXPECT_EQ(model.roleNames().value(role(CardRole::Title)), "title");

  const std::vector<CardRow> three = {card("a", 0), card("b", 234), card("c", 468)};
  model.update(three);
  EXPECT_EQ(Spies::ranges(spies.inserted, 1), (Ranges{{0, 2}}));
  EXPECT_EQ(spies.count.count(), 1);
  spies.clear();

  // One card left: the others keep their rows, unshown.
  model.update(std::span(three).first(1));
  EXPECT_EQ(Spies::ranges(spies.changed, 0), (Ranges{{1, 1}, {2, 2}}));
  EXPECT_EQ(spies.roles(), (std::vector<QList<int>>{{shown}, {shown}}));
  EXPECT_EQ(model.shown(), 1u);
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_TRUE(model.data(model.index(0), shown).toBool());
  EXPECT_FALSE(model.data(model.index(2), shown).toBool());
  // An unshown slot keeps the fields of its last card, which is why the same cards can return with
  // no role but shown.
  EXPECT_EQ(model.data(model.index(2), role(CardRole::Title)).toString(), QStringLiteral("c"));
  spies.clear();

  // The same cards back: only `shown`. Unchanged: nothing.
  model.update(three);
  EXPECT_EQ(spies.roles(), (std::vector<QList<int>>{{shown}, {shown}}));
  spies.clear();
  model.update(three);
  EXPECT_TRUE(spies.changed.isEmpty());

  // None, then four others: each slot its changed fields and `shown`, one slot more.
  model.update({});
  EXPECT_EQ(spies.roles(), (std::vector<QList<int>>{{shown}, {shown}, {shown}}));
  spies.clear();
  const std::vector<CardRow> four = {card("d", 0), card("b", 234), card("e", 0), card("f", 702)};
  // Compared with what the slots kept: slot 0 goes from "a" to "d" at the same x; slot 1 gets its
  // own card back; slot 2 goes from "c" at 468 to "e" at 0, so Title and X both differ. The fourth
  // card finds no slot and gets row 3 by insertion. In each list shown comes last.
  model.update(four);
  EXPECT_EQ(Spies::ranges(spies.changed, 0), (Ranges{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(spies.roles(), (std::vector<QList<int>>{{role(CardRole::Title), shown},
                                                    {shown},
                                                    {role(CardRole::Title), role(CardRole::X), shown}}));
  EXPECT_EQ(Spies::ranges(spies.inserted, 1), (Ranges{{3, 3}}));
  EXPECT_EQ(spies.count.count(), 1);
  EXPECT_EQ(model.data(model.index(3), role(CardRole::Title)).toString(), QStringLiteral("f"));
  EXPECT_TRUE(model.data(model.index(3), shown).toBool());
  EXPECT_EQ(model.shown(), 4u);
  EXPECT_TRUE(spies.removed.isEmpty());
  EXPECT_EQ(spies.reset.count(), 0);
}

TEST(RowModel, RolesCarryEveryFieldUnderItsOwnName) {
  CardModel model;
  CardRow row;
  row.title = "gęś <b>";
  row.kind = 3;
  row.thumb_width = 195.5f;
  row.kind_colour = Colour::rgb(0x3b82f6);
  // The slash and the hash exercise the encoding: a bare # would start the URL's fragment and cut
  // the key short, so they are expected as %2F and %23.
  row.app_icon = ImageKey{"app/notepad.exe#2"};
  row.selected = true;
  model.update(std::span(&row, 1));
  const QModelIndex first = model.index(0);
  const auto names = model.roleNames();
  // Holds while the roles run without gaps from Qt::UserRole + 1 to X and each has a name. A named
  // role added after X breaks it.
  EXPECT_EQ(names.size(), int(CardRole::X) - Qt::UserRole);
  EXPECT_EQ(names.value(role(CardRole::Title)), "title");
  EXPECT_EQ(names.value(role(CardRole::PreviewMarkup)), "preview_markup");
  EXPECT_EQ(names.value(role(CardRole::AppName)), "app_name");
  EXPECT_EQ(names.value(role(CardRole::X)), "x");

  EXPECT_EQ(model.data(first, role(CardRole::Title)).toString(), QStringLiteral("gęś <b>"));
  EXPECT_EQ(model.data(first, role(CardRole::Kind)).toInt(), 3);
  EXPECT_DOUBLE_EQ(model.data(first, role(CardRole::ThumbWidth)).toDouble(), 195.5);
  EXPECT_EQ(model.data(first, role(CardRole::KindColour)).value<QColor>(), QColor(0x3b, 0x82, 0xf6));
  EXPECT_TRUE(model.data(first, role(CardRole::Selected)).toBool());
  // Image names are percent-encoded into the window's image source.
  EXPECT_EQ(model.data(first, role(CardRole::AppIcon)).toUrl().toString(),
            QStringLiteral("image://roziv/app%2Fnotepad.exe%232"));
  EXPECT_TRUE(model.data(first, role(CardRole::Thumbnail)).toUrl().isEmpty());
  // A role outside the table: nothing.
  EXPECT_FALSE(model.data(first, Qt::UserRole + 100).isValid());
}

// The markup raises a callback inside its own handler; the controller's
// handler must run only after that handler returned.
TEST(StripView, CallbacksReachTheirHandlersQueuedWithTheirArguments) {
  auto strip = ui_test::make_strip();
  StripFacade& facade = strip->facade();
  std::vector<std::string> calls;

  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    strip->on(Signal(i), [&calls, i] { calls.push_back(std::string(signal_name(Signal(i)))); });
  }
  for (int i = 0; i < INDEX_SIGNAL_COUNT; ++i) {
    strip->on(IndexSignal(i), [&calls, i](int index) {
      calls.push_back(std::string(signal_name(IndexSignal(i))) + " " + std::to_string(index));
    });
  }
  strip->on_command([&calls](const std::string& name, int index) {
    calls.push_back("command " + name + " " + std::to_string(index));
  });
  strip->on_search_edited([&calls](const std::string& text) { calls.push_back("search_edited " + text); });
  strip->on_scrolled([&calls](float delta) { calls.push_back("scrolled " + std::to_string(int(delta))); });

  std::vector<std::string> expected;
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    emit(facade.*StripFacade::callback(Signal(i)))();
    expected.push_back(std::string(signal_name(Signal(i))));
  }
  for (int i = 0; i < INDEX_SIGNAL_COUNT; ++i) {
    // i + 1 gives each signal its own nonzero argument, so an index that is lost or mixed up shows
    // in the comparison.
    emit(facade.*StripFacade::callback(IndexSignal(i)))(i + 1);
    expected.push_back(std::string(signal_name(IndexSignal(i))) + " " + std::to_string(i + 1));
  }
  emit facade.command(QStringLiteral("chip-next"), 0);
  emit facade.search_edited(QStringLiteral("gęś"));
  emit facade.scrolled(-60.0);
  expected.insert(expected.end(), {"command chip-next 0", "search_edited gęś", "scrolled -60"});

  // A handler called directly from an emit would already have left an entry here.
  EXPECT_TRUE(calls.empty());
  ui_test::settle();
  // One list for all kinds of callback, so the order of delivery across the kinds is checked too.
  EXPECT_EQ(calls, expected);

  // Without a handler a callback does nothing.
  strip->on(Signal::Menu, nullptr);
  // Calling an empty std::function throws std::bad_function_call, so the null handler has to be
  // noticed before the call.
  emit facade.menu();
  ui_test::settle();
  EXPECT_EQ(calls.size(), expected.size());
}

TEST(StripView, CallbacksQueuedWhenTheWindowGoesAreDropped) {
  int calls = 0;
  {
    auto strip = ui_test::make_strip();
    strip->on(Signal::Menu, [&calls] { ++calls; });
    // Still in the queue when the block ends and destroys the strip; settle() then gives it its
    // chance to run, and the handler must not be reached.
    emit strip->facade().menu();
  }
  ui_test::settle();
  EXPECT_EQ(calls, 0);
}

}  // namespace
