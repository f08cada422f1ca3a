#pragma once
// The editor's start and end around its root object: the single-instance guard (a second
// instance forwards its files and ends with 0 before any application object exists), the
// settings file, the message handler, the application object and the file-open watcher.

#include <QObject>

#include <functional>

class FileOpenRequestWatcher;

// Makes the root object once the application and the watcher exist; it is deleted before them.
using RootObjectFactory = std::function<QObject*(FileOpenRequestWatcher* watcher)>;

// Runs the program; returns its exit code.
int runApplicationShell(int argc, char** argv, const RootObjectFactory& makeRoot);
