#pragma once
// The updater's root object: it owns the QML engine, installs the fonts, registers the types,
// makes the property tree and publishes it to QML.

#include <QObject>
#include <QString>

#include <memory>

class NormalizationAlgorithmFactory;
class QQmlApplicationEngine;
class UpdateUtilityControlLayer;

class UpdateUtility : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool qmlWrapped READ qmlWrapped NOTIFY qmlWrappedChanged)

public:
    explicit UpdateUtility(QObject* parent = nullptr);

    // The QML files, the supported-devices table and the fonts, kept in this library.
    static void initResources();
    // One font of the resource folder "fonts" into the application's fonts; a warning when it
    // cannot be read or is refused.
    static bool installFont(const char* fileName);
    // The updater's QML types, for every engine that shows its pages.
    static void registerTypes();
    ~UpdateUtility() override;

    bool qmlWrapped() const { return true; }
    QString rootSource() const { return m_rootSource; }
    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    UpdateUtilityControlLayer* controlLayer() const { return m_controlLayer; }
    double scale() const { return m_scale; }

public slots:
    void reloadQml();
    double getDpiIndependentFontSize(int fontSize);
    // A page of the maker's web site ("WebService/WebHost"), for the links of the window.
    QString webPage(const QString& path) const;

signals:
    void qmlWrappedChanged();

private:
    void installFonts();

    std::shared_ptr<QQmlApplicationEngine> m_engine;
    std::shared_ptr<NormalizationAlgorithmFactory> m_factory;
    QString m_rootSource;
    double m_scale;
    UpdateUtilityControlLayer* m_controlLayer = nullptr;
};
