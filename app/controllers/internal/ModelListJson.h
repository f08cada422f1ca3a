#pragma once
// What the chooser's list models share in reading the model list.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

inline QJsonArray modelListCategories(const QJsonObject& modelList) {
    return modelList.value(QLatin1String("categories")).toArray();
}

// A string value equal to the text, exactly.
inline bool isJsonText(const QJsonValue& value, const QString& text) {
    return value.isString() && value.toString() == text;
}

inline QJsonObject modelListRow(const QJsonArray& rows, int row) {
    return rows.at(row).toObject();
}
