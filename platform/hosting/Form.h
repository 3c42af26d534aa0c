#pragma once

#include "platform/hosting/ClassTable.h"
#include "platform/hosting/Interfaces.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::hosting {

struct FormRecord;

// A form: controls made by class and ordinary Qt widgets, each with a site
// (client site, control site with its extender, ambient properties) and
// reachable through automation: a control by its own IDispatch, a widget
// through an ObjectDispatch adapter. Every object is named by its
// objectName, followed by "(index)" when the dynamic property "Index" holds a
// number (control arrays); names are unique. The form saves and loads itself
// in the form file format (FormFile, docs/form-format.md), and loads forms
// made with Qt Designer (docs/designer-forms.md).
class Form : public QWidget {
    Q_OBJECT
public:
    enum class Kind {
        Control,
        Widget
    };
    using WidgetMaker = std::function<QWidget*()>;

    explicit Form(QWidget* parent = nullptr);
    ~Form() override;

    // How controls are made by class (default: the global class table).
    void setObjectFactory(ObjectFactory factory);
    // Widget classes a form file may name, by Qt class name. The common
    // widgets (QLabel, QLineEdit, QSpinBox, QDoubleSpinBox, QPushButton,
    // QCheckBox, QRadioButton, QComboBox, QSlider, QProgressBar, QLCDNumber)
    // are known.
    void registerWidgetClass(const QString& className, WidgetMaker maker);

    UserMode userMode() const { return m_userMode; }
    // Tells every control (ambient user mode changed) and hides, at run
    // time, controls that are invisible at run time.
    void setUserMode(UserMode mode);

    // Creates a control by class, gives it a site and initialises it as new.
    // `object` receives the control. E_INVALIDARG for an empty or used name;
    // the factory's status when the class cannot be made.
    [[nodiscard]] HRESULT addControl(const platform::com::Guid& clsid, const QString& name,
                                     platform::com::ComPtr<IUnknown>* object = nullptr);
    // Takes a widget into the form (the form becomes its parent) under
    // `name` (its objectName). E_INVALIDARG for an empty or used name.
    [[nodiscard]] HRESULT addWidget(QWidget* widget, const QString& name);
    // Drops an object; its widget is deleted. E_INVALIDARG if not found.
    [[nodiscard]] HRESULT remove(const QString& name);

    int count() const { return static_cast<int>(m_items.size()); }
    QStringList names() const;
    bool contains(const QString& name) const;
    std::optional<Kind> kind(const QString& name) const;
    // The control, or the widget's adapter; null when not found.
    platform::com::ComPtr<IUnknown> object(const QString& name) const;
    platform::com::ComPtr<IDispatch> dispatch(const QString& name) const;
    // The widget itself, or the widget that shows a control.
    QWidget* widget(const QString& name) const;
    // The site the form gave the object.
    platform::com::ComPtr<IClientSite> site(const QString& name) const;

    platform::com::ComPtr<IContainer> container() const;
    // The objects in the order they were added (IContainer::EnumObjects).
    std::vector<platform::com::ComPtr<IUnknown>> objects(std::uint32_t flags = EnumFlag::All) const;

    // True when a control reports unsaved changes.
    bool isModified() const;

    // The whole form; controls' modified flags are cleared.
    [[nodiscard]] HRESULT save(std::vector<std::uint8_t>& data);
    // Replaces the form's objects with those of `data`. On failure (damaged
    // data, unknown class, a control or widget that refuses its stored
    // state) the form keeps what it had.
    [[nodiscard]] HRESULT load(std::span<const std::uint8_t> data);
    [[nodiscard]] HRESULT saveFile(const QString& path);
    [[nodiscard]] HRESULT loadFile(const QString& path);

    // Replaces the form's objects with a Qt Designer form. Its widgets keep
    // their places and layouts; every widget the file names becomes an
    // object of the form. A widget whose dynamic property "classId" holds a
    // ProgID or "{CLSID}" stands in for a control made by class: the control
    // takes its place, name and geometry and is loaded from the
    // placeholder's other dynamic properties as named values. On failure
    // (unreadable file, a file Qt cannot read: STG_E_DOCFILECORRUPT, an
    // unknown class, a control that refuses its values) the form keeps what
    // it had.
    [[nodiscard]] HRESULT loadUiFile(const QString& path);
    [[nodiscard]] HRESULT loadUi(const QByteArray& data);

Q_SIGNALS:
    // An object reported a property change (DISPID_UNKNOWN: several).
    void propertyChanged(const QString& name, DISPID id);

private:
    struct Item;
    using ItemList = std::vector<std::unique_ptr<Item>>;

    Item* find(const QString& name) const;
    bool nameTaken(const QString& displayName, const ItemList& items) const;
    HRESULT makeControl(const platform::com::Guid& clsid, const QString& name,
                        std::optional<std::int32_t> index, std::unique_ptr<Item>& out);
    HRESULT makeWidgetItem(QWidget* widget, const QString& className, std::unique_ptr<Item>& out);
    void adopt(Item& item);
    // Adopts every item, then lets the controls fire events: the form is whole.
    void adoptAll();
    void dropDestroyedItems(QObject* destroyed);
    void connectSite(Item& item);
    void teardown(Item& item);
    // Every item, the widgets of one another's children included.
    void teardownAll(ItemList& items);
    HRESULT makeUiItem(QWidget* widget, const ItemList& staged, std::unique_ptr<Item>& out);
    HRESULT makePlaceholderControl(QWidget* placeholder, std::unique_ptr<Item>& out);
    void applyUserMode(Item& item);
    HRESULT saveItem(Item& item, FormRecord& record);
    HRESULT loadItem(const FormRecord& record, const ItemList& staged, std::unique_ptr<Item>& out);
    HRESULT saveWidgetState(QWidget* widget, const QString& className, std::vector<std::uint8_t>& data) const;
    HRESULT loadWidgetState(IDispatch* adapter, std::span<const std::uint8_t> data) const;

    ObjectFactory m_factory;
    std::map<QString, WidgetMaker> m_widgetClasses;
    UserMode m_userMode = UserMode::Run;
    platform::com::ComPtr<IContainer> m_container;
    ItemList m_items;
    QPointer<QWidget> m_uiRoot; // the top widget of a Qt Designer form
};

} // namespace platform::hosting
