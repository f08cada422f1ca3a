/*
 * Checks the list models by what a view sees of them: row texts, row reports and role names.
 * Binding a property model fills its rows from the event loop, so tests call processEvents after
 * it, whereas edits to a bound property show at once. Updater builds report resets where others
 * report rows, hence the two sets of expectations. The object list tests watch ownership through
 * QPointer, which turns null when its object is deleted.
 */
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QObjPropertyModel.h"
#include "app/controllayer/QObjectListModel.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/StringListPropertyModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QSignalSpy>

#include "app/controllayer/tests/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using Rows = QList<QPair<int, int>>;

// Every row report of a model: inserted, removed and changed rows, and resets.
class ModelReports {
public:
    // The lambdas hold this object's address, so it must stay in place while the model sends
    // reports.
    explicit ModelReports(QAbstractItemModel* model) {
        QObject::connect(model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             m_inserted.append({first, last});
                         });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) {
                             m_removed.append({first, last});
                         });
        QObject::connect(model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to, const QVector<int>& roles) {
                             m_changed.append({from.row(), to.row()});
                             // In Qt an empty role list means that all roles may have changed.
                             EXPECT_TRUE(roles.isEmpty());
                         });
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++m_resets; });
    }
    void clear() {
        m_inserted.clear();
        m_removed.clear();
        m_changed.clear();
        m_resets = 0;
    }

    Rows m_inserted;
    Rows m_removed;
    Rows m_changed;
    int m_resets = 0;
};

// Reads the rows through data(), as a view would, so a whole model can be compared with one list.
QStringList rowsOf(const QAbstractItemModel& model) {
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        rows << model.data(model.index(i, 0), Qt::DisplayRole).toString();
    }
    return rows;
}

const QStringList kThree{QStringLiteral("Clean"), QStringLiteral("Crunch"), QStringLiteral("Lead")};

TEST(ListModelTest, PropertyModelFollowsAStringList) {
    QStringListProperty names(QStringLiteral("SetlistNames"), kThree);
    QObjPropertyModel model;
    ModelReports reports(&model);
    QSignalSpy bound(&model, &QObjPropertyModel::propertyChanged);
    model.setProp(&names);
    EXPECT_EQ(bound.count(), 1);
    // The binding is announced at once, but the rows are still missing until the event loop runs.
    EXPECT_EQ(model.rowCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowsOf(model), kThree);
#ifdef KX_CONTROLLAYER_UPDATER
    EXPECT_EQ(reports.m_resets, 1);
    EXPECT_TRUE(reports.m_inserted.isEmpty());
#else
    // The rows come as one insertion of 0 to 2, followed by a change report for each row.
    EXPECT_EQ(reports.m_inserted, (Rows{{0, 2}}));
    EXPECT_EQ(reports.m_changed, (Rows{{0, 0}, {1, 1}, {2, 2}}));
#endif

    reports.clear();
    names.setStringAt(1, QStringLiteral("Rhythm"));
    // Read without running the event loop, to show that the edit is already there.
    EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("Rhythm"));
#ifdef KX_CONTROLLAYER_UPDATER
    EXPECT_EQ(reports.m_resets, 1);
#else
    EXPECT_EQ(reports.m_changed, (Rows{{1, 1}}));
    EXPECT_TRUE(reports.m_inserted.isEmpty());
#endif

    reports.clear();
    // The first two texts stay equal, so only row 2 is reported as removed and no row as changed.
    names.setStringList({QStringLiteral("Clean"), QStringLiteral("Rhythm")});
    EXPECT_EQ(model.rowCount(), 2);
#ifdef KX_CONTROLLAYER_UPDATER
    EXPECT_EQ(reports.m_resets, 1);
#else
    EXPECT_EQ(reports.m_removed, (Rows{{2, 2}}));
    EXPECT_TRUE(reports.m_changed.isEmpty());
#endif

    reports.clear();
    // Unbinding also empties the model from the event loop, here as one removal of rows 0 to 1.
    model.setProp(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 0);
#ifndef KX_CONTROLLAYER_UPDATER
    EXPECT_EQ(reports.m_removed, (Rows{{0, 1}}));
#endif
    // The property lives on after unbinding; its edits must no longer reach the model.
    names.setStringList(kThree);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ListModelTest, PropertyModelReadsAnIntegersDisplayStrings) {
    QIntProperty choice(QStringLiteral("ApplyTo"), 0, 0, 2, QString(),
                        {QStringLiteral("Both"), QStringLiteral("A"), QStringLiteral("B")});
    QObjPropertyModel model;
    model.setProp(&choice);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowsOf(model), (QStringList{QStringLiteral("Both"), QStringLiteral("A"), QStringLiteral("B")}));
    // The list gets shorter and its first text changes, yet the value stays 0: new texts do not
    // alter the choice.
    choice.setDisplayStrings({QStringLiteral("All"), QStringLiteral("A")});
    EXPECT_EQ(choice.value(), 0);
    EXPECT_EQ(rowsOf(model), (QStringList{QStringLiteral("All"), QStringLiteral("A")}));

    QIntProperty other(QStringLiteral("Other"), 0, 0, 1, QString(), {QStringLiteral("x")});
    model.setProp(&other);
    // The old property changes after the model was bound to another but before the event loop has
    // run. Neither its signal nor a pending update may bring its texts back.
    choice.setDisplayStrings({QStringLiteral("Gone")});
    QCoreApplication::processEvents();
    EXPECT_EQ(rowsOf(model), QStringList{QStringLiteral("x")});
}

TEST(ListModelTest, GetMapsRoleNamesToTheRowsData) {
    QStringListProperty names(QStringLiteral("SetlistNames"), kThree);
    QObjPropertyModel model;
    model.setProp(&names);
    QCoreApplication::processEvents();
    const QVariantMap first = model.get(0);
    EXPECT_EQ(first.value(QStringLiteral("display")).toString(), QStringLiteral("Clean"));
    // The role name comes from Qt's standard set, so the key is present, but the model has no data
    // for it and the value is an invalid variant.
    EXPECT_TRUE(first.contains(QStringLiteral("edit")));
    EXPECT_FALSE(first.value(QStringLiteral("edit")).isValid());
    // The valid rows are 0 to 2; one step outside on either side gives an empty map.
    EXPECT_TRUE(model.get(-1).isEmpty());
    EXPECT_TRUE(model.get(3).isEmpty());
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::EditRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());

    StringListPropertyModel named(&names);
    // The constructor binds the property, so prop() is right before the event loop has run.
    EXPECT_EQ(named.prop(), &names);
    QCoreApplication::processEvents();
    EXPECT_EQ(named.roleNames().value(Qt::UserRole + 1), QByteArray("name"));
    EXPECT_EQ(named.get(2).value(QStringLiteral("name")).toString(), QStringLiteral("Lead"));
}

TEST(ListModelTest, PropertyModelForgetsADeletedProperty) {
    auto* names = new QStringListProperty(QStringLiteral("SetlistNames"), kThree);
    QObjPropertyModel model;
    model.setProp(names);
    // Deleted while the first fill is still waiting for the event loop, which must then not touch
    // the property.
    delete names;
    QCoreApplication::processEvents();
    EXPECT_EQ(model.prop(), nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

#ifdef KX_CONTROLLAYER_UPDATER
TEST(ListModelTest, ResetModelReportsAReset) {
    QObjPropertyModel model;
    ModelReports reports(&model);
    // Without a property there are no rows, yet a reset is still reported.
    model.resetModel();
    EXPECT_EQ(reports.m_resets, 1);
}
#endif

TEST(ListModelTest, ObjectListModelOwnsItsObjects) {
    QPointer<QObject> first = new QObject;
    QPointer<QObject> second = new QObject;
    {
        // The inner scope ends the model's life before the pointers are checked.
        QObjectListModel model({first, second});
        EXPECT_EQ(model.rowCount(), 2);
        EXPECT_EQ(first->parent(), &model);
        // With C++ ownership the QML engine does not collect an object that a script has received;
        // the model alone decides when it goes.
        EXPECT_EQ(QQmlEngine::objectOwnership(second), QQmlEngine::CppOwnership);
        EXPECT_EQ(model.data(model.index(1, 0), Qt::UserRole + 1).value<QObject*>(), second.data());
        // The object is given only under its own role, and the display role stays empty.
        EXPECT_FALSE(model.data(model.index(1, 0), Qt::DisplayRole).isValid());
        EXPECT_FALSE(model.data(model.index(2, 0), Qt::UserRole + 1).isValid());
        EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{Qt::UserRole + 1, "object"}}));
        EXPECT_EQ(model.get(0), first.data());
        EXPECT_EQ(model.get(-1), nullptr);
        EXPECT_EQ(model.get(2), nullptr);
    }
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
}

#ifdef KX_CONTROLLAYER_UPDATER
TEST(ListModelTest, ObjectListModelAppendsRemovesAndClears) {
    QObjectListModel model;
    ModelReports reports(&model);
    QPointer<QObject> objects[3] = {new QObject, new QObject, new QObject};
    for (QObject* object : objects) {
        model.append(object);
    }
    // Each append reports its own row, with no grouping.
    EXPECT_EQ(reports.m_inserted, (Rows{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(objects[2]->parent(), &model);
    EXPECT_EQ(QQmlEngine::objectOwnership(objects[2]), QQmlEngine::CppOwnership);

    model.removeAt(1);
    // An index past the end is ignored, so the reports below hold just the removal of row 1.
    model.removeAt(5);
    EXPECT_EQ(reports.m_removed, (Rows{{1, 1}}));
    // No event loop has run since removeAt, so the object was deleted directly and not left for
    // later.
    EXPECT_TRUE(objects[1].isNull());
    EXPECT_EQ(model.list(), (QList<QObject*>{objects[0], objects[2]}));

    reports.clear();
    model.clear();
    // The second call finds nothing to remove and must report nothing. The single report covers
    // rows 0 to 1, the two objects left after the removal.
    model.clear();
    EXPECT_EQ(reports.m_removed, (Rows{{0, 1}}));
    EXPECT_TRUE(objects[0].isNull());
    EXPECT_TRUE(objects[2].isNull());
    EXPECT_EQ(model.rowCount(), 0);
}
#endif

} // namespace
