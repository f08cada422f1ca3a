#pragma once
// The types the updater's signals carry across threads and into QML, registered once per process.

void registerUpdaterMetaTypes();
