#pragma once
// Walks a window's markup as a tree test reads it: every named item with its
// geometry relative to its named parent, its effective visibility, and what it
// exposes to assistive technology.
//
// Loaders (objectName ending in "_part", the conditional parts) are no nodes
// of their own: their content is placed relative to the loader's parent.

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

#include <map>
#include <optional>
#include <string>

namespace ui_test {

struct Node {
  std::string parent;
  double x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
};

// Every named item under the window's content item, by objectName.
std::map<std::string, Node> walk_tree(QQuickWindow& window);
// Every named item under `root` (itself the node without parent, at its
// place in its own parent), by objectName: one card, one chip, a panel.
std::map<std::string, Node> walk_tree(QQuickItem& root);

// Expects `got` to be `want`: parent, geometry within 1e-3, visibility.
void expect_node(const Node& got, const Node& want);
// The item under `root` with that objectName; fails the test when none.
QQuickItem& child_named(QQuickItem& root, const char* name);

struct Exposed {
  QAccessible::Role role = QAccessible::NoRole;
  std::string name;
  std::string value;
  bool invisible = false;
};

// Every item in the window's accessibility tree, by objectName (unnamed ones
// as "?" plus their class name).
std::map<std::string, Exposed> walk_accessibility(QQuickWindow& window);
// The same for the items under `root` only.
std::map<std::string, Exposed> walk_accessibility(QQuickItem& root);

}  // namespace ui_test
