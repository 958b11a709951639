/*
 * Turns a tree of items, or a window's accessibility tree, into maps by object name that tests can
 * compare. The item walk goes depth first and hands the nearest named ancestor down, so unnamed
 * items and loaders drop out while their children are kept and measured against that ancestor.
 * Names should be unique within a walk, as a later item replaces an earlier one of the same name.
 * The accessibility walks start at the window even when only the part under one item is wanted.
 */
#include "tree_support.h"

#include <QAccessibleInterface>
#include <gtest/gtest.h>

#include "ui_support.h"

namespace ui_test {
namespace {

bool is_part(const QQuickItem* item) { return item->objectName().endsWith(QStringLiteral("_part")); }

bool is_node(const QQuickItem* item) { return !item->objectName().isEmpty() && !is_part(item); }

void visit(QQuickItem* item, QQuickItem* parent_node, std::map<std::string, Node>& nodes) {
  QQuickItem* next_parent = parent_node;
  if (is_node(item)) {
    Node node;
    node.parent = parent_node ? parent_node->objectName().toStdString() : "";
    // Mapping takes in the offsets of skipped items between the two: a node at (5, 0) inside an
    // unnamed item at (10, 4) gets (15, 4). Without a named ancestor the position is relative to
    // the direct visual parent.
    const QPointF at = parent_node ? item->mapToItem(parent_node, QPointF(0, 0)) : item->position();
    node.x = at.x();
    node.y = at.y();
    node.width = item->width();
    node.height = item->height();
    node.visible = item->isVisible();
    nodes[item->objectName().toStdString()] = node;
    next_parent = item;
  }
  for (QQuickItem* child : item->childItems()) visit(child, next_parent, nodes);
}

void visit(QAccessibleInterface* iface, std::map<std::string, Exposed>& exposed, const QQuickItem* under = nullptr) {
  if (!iface) return;
  auto* item = qobject_cast<QQuickItem*>(iface->object());
  // The filter decides what is recorded, not where the walk goes, because the wanted item may lie
  // deep below others. An item is not its own ancestor, so the one passed as the limit is left out
  // of the result.
  if (item && (!under || under->isAncestorOf(item))) {
    Exposed e;
    e.role = iface->role();
    e.name = iface->text(QAccessible::Name).toStdString();
    e.value = iface->text(QAccessible::Value).toStdString();
    e.invisible = iface->state().invisible;
    // Unnamed items of one class share a key, so only the last one visited is kept.
    const std::string key = item->objectName().isEmpty() ? "?" + std::string(item->metaObject()->className())
                                                         : item->objectName().toStdString();
    exposed[key] = e;
  }
  for (int i = 0; i < iface->childCount(); ++i) visit(iface->child(i), exposed, under);
}

}  // namespace

std::map<std::string, Node> walk_tree(QQuickWindow& window) {
  std::map<std::string, Node> nodes;
  for (QQuickItem* child : window.contentItem()->childItems()) visit(child, nullptr, nodes);
  return nodes;
}

void expect_node(const Node& got, const Node& want) {
  EXPECT_EQ(got.parent, want.parent);
  EXPECT_NEAR(got.x, want.x, 1e-3);
  EXPECT_NEAR(got.y, want.y, 1e-3);
  EXPECT_NEAR(got.width, want.width, 1e-3);
  EXPECT_NEAR(got.height, want.height, 1e-3);
  EXPECT_EQ(got.visible, want.visible);
}

QQuickItem& child_named(QQuickItem& root, const char* name) {
  QQuickItem* found = find_child(root, QString::fromLatin1(name));
  if (!found) {
    ADD_FAILURE() << "no item " << name;
    // A reference can't stand for a missing item, so the program ends here, after the failure has
    // been reported with the name.
    std::abort();
  }
  return *found;
}

std::map<std::string, Node> walk_tree(QQuickItem& root) {
  std::map<std::string, Node> nodes;
  // The root is filled in by hand because it counts as a node whatever its name, even an empty one
  // or a loader's, and its parent stays empty.
  Node node;
  node.x = root.x();
  node.y = root.y();
  node.width = root.width();
  node.height = root.height();
  node.visible = root.isVisible();
  nodes[root.objectName().toStdString()] = node;
  for (QQuickItem* child : root.childItems()) visit(child, &root, nodes);
  return nodes;
}

std::map<std::string, Exposed> walk_accessibility(QQuickItem& root) {
  std::map<std::string, Exposed> exposed;
  // An item that is in no window has no accessibility tree to be found in, so the result is empty.
  if (!root.window()) return exposed;
  // From the window down: an item without a role of its own has no
  // interface, its accessible descendants stand in its place.
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(root.window());
  if (!window) return exposed;
  for (int i = 0; i < window->childCount(); ++i) visit(window->child(i), exposed, &root);
  return exposed;
}

std::map<std::string, Exposed> walk_accessibility(QQuickWindow& window) {
  std::map<std::string, Exposed> exposed;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
  if (!root) return exposed;
  for (int i = 0; i < root->childCount(); ++i) visit(root->child(i), exposed);
  return exposed;
}

}  // namespace ui_test
