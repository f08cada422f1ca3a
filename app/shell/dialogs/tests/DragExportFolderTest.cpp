// The folder of dragged exports: private to this run and gone with it.

#include "app/shell/dialogs/DragExportFolder.h"

#include "testsupport/KxTestFolder.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

// TMPDIR is changed only while the object is built, because the constructor reads the temporary
// path once.
TEST(DragExportFolder, IsPrivateToThisRunAndRemovedAfterIt) {
    KxTestFolder tmp;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.host()));
    auto folder = std::make_unique<DragExportFolder>();
    // A null array means the variable was not set, which differs from set but empty. It is put
    // back before the first assertion, so a failing one cannot leave it changed.
    if (previous.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", previous);
    }
    ASSERT_TRUE(folder->isValid());
    const QString path = folder->path();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QString::fromStdString(tmp.host()));
    // Qt also reports the current user's rights as User bits; they are masked out so that owner,
    // group and others are compared exactly.
    EXPECT_EQ(QFile::permissions(path) &
                  ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    EXPECT_EQ(folder->presetFileUrl("Clean Lead"), QUrl::fromLocalFile(path + "/Clean Lead.vxp"));
    EXPECT_EQ(folder->irFileUrl("Room?"), QUrl::fromLocalFile(path + "/Room?.wav"));
    // A separator in a name stays inside the folder.
    EXPECT_EQ(folder->presetFileUrl("../a/b\\c"), QUrl::fromLocalFile(path + "/.._a_b_c.vxp"));

    folder.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace
