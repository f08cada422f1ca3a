// The release model and the device list's additions to the object list model.

#include "app/controllayer/QObjectListModel.h"
#include "updater/app/FirmwareUpdatesModel.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace {

// The seven roles run without a gap from 257, which is Qt::UserRole + 1, to 263. The order of the
// names is therefore part of what is checked.
TEST(FirmwareUpdatesModel, RolesReadAndWriteTheirKeys) {
    FirmwareUpdatesModel model;
    const QHash<int, QByteArray> names = model.roleNames();
    const QHash<int, QByteArray> expected = {
        {257, "description"},    {258, "release_date"},    {259, "version"},        {260, "id"},
        {261, "pre_update_url"}, {262, "post_update_url"}, {263, "fail_update_url"}};
    EXPECT_EQ(names, expected);

    int inserted = 0;
    // The signal gives an inclusive range, so rows 0 to 1 count as 1 - 0 + 1 = 2.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    ASSERT_TRUE(model.insertRows(0, 2));
    EXPECT_EQ(inserted, 2);
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex first = model.index(0);
    int changed = 0;
    // Each accepted write announces itself once, which makes 7 for the seven roles. Refused writes
    // must leave the count there.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_TRUE(model.setData(first, QString("v-") + it.value(), it.key()));
    }
    EXPECT_EQ(changed, 7);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(model.data(first, it.key()).toString(), QString("v-") + it.value());
        // A row without the key reads as empty text.
        EXPECT_EQ(model.data(model.index(1), it.key()), QVariant(QString()));
    }

    // An unknown role is refused and changes nothing; so is an index of no model.
    EXPECT_FALSE(model.setData(first, "x", 264));
    EXPECT_FALSE(model.setData(QModelIndex(), "x", 259));
    EXPECT_EQ(changed, 7);
    EXPECT_FALSE(model.data(first, 264).isValid());
    EXPECT_FALSE(model.data(first, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.data(first, 259).toString(), "v-version");

    // Rows go in where asked.
    ASSERT_TRUE(model.insertRows(0, 1));
    // The new row at 0 pushes the filled row from 0 to 1.
    EXPECT_EQ(model.data(model.index(1), 259).toString(), "v-version");
    // The model has three rows by now, so position 9 lies beyond its end and is refused.
    EXPECT_FALSE(model.insertRows(9, 1));

    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    model.clear();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(model.rowCount(), 0);
}

// The model becomes the parent of what is appended and deletes it on removal. QPointer turns null
// when its object is deleted, so the test sees the deletion without touching freed memory.
TEST(QObjectListModelAdditions, AppendTakesOverAndRemovalDeletes) {
    QObjectListModel model;
    QList<QPointer<QObject>> objects;
    for (int i = 0; i < 3; ++i) {
        auto* object = new QObject();
        objects.append(object);
        model.append(object);
        EXPECT_EQ(object->parent(), &model);
    }
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.roleNames().value(257), "object");
    EXPECT_EQ(model.data(model.index(1), 257).value<QObject*>(), objects[1].data());

    // With three rows, -1 and 3 lie just outside the valid range 0 to 2 and are ignored.
    model.removeAt(-1);
    model.removeAt(3);
    EXPECT_EQ(model.rowCount(), 3);
    model.removeAt(1);
    EXPECT_TRUE(objects[1].isNull());
    EXPECT_EQ(model.list(), (QList<QObject*>{objects[0].data(), objects[2].data()}));

    int removed = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    // This model reports a clear as removed rows, here 0 to 1 and so 2, whereas
    // FirmwareUpdatesModel reports a reset.
    model.clear();
    EXPECT_EQ(removed, 2);
    EXPECT_TRUE(objects[0].isNull());
    EXPECT_TRUE(objects[2].isNull());
    EXPECT_TRUE(model.list().isEmpty());
    // Clearing an empty list announces nothing.
    model.clear();
    EXPECT_EQ(removed, 2);
}

} // namespace
