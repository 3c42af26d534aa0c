#pragma once

#include "platform/hosting/Interfaces.h"

#include "platform/com/ComObject.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace platform::hosting {

// Base of a property page: keeps the objects under edit, tells the frame
// when the page changes, and can tie editors to properties by name.
//
//   QWidget* createWidget(QWidget* parent) override {
//       auto* page = new QWidget(parent);
//       auto* caption = new QLineEdit(page);
//       tieField(caption, "Caption");
//       return page;
//   }
//
// A tied editor is filled from the first object when the page is filled
// (activation, new objects); a user change marks the page modified; on Apply
// every changed field is written to every object through its automation
// interface, using the editor's USER property (QLineEdit text, QSpinBox
// value, QCheckBox checked, ...).
class PropertyPage : public platform::com::ComObject<IPropertyPage> {
public:
    HRESULT SetPageSite(IPropertyPageSite* site) override;
    HRESULT GetPageInfo(PageInfo& info) override;
    HRESULT SetObjects(const std::vector<platform::com::ComPtr<IUnknown>>& objects) override;
    HRESULT Activate(QWidget* parent, QWidget** page) override;
    HRESULT Deactivate() override;
    HRESULT IsPageDirty() override;
    HRESULT Apply() override;

    const std::vector<platform::com::ComPtr<IUnknown>>& objects() const { return m_objects; }
    QWidget* widget() const { return m_widget.data(); }
    bool isModified() const { return m_modified; }
    // Marks the page changed and tells the frame (which enables Apply).
    void setModified();

protected:
    PropertyPage(std::string title, int width = 0, int height = 0);
    ~PropertyPage() override;

    // Builds the page's widget as a child of `parent`.
    virtual QWidget* createWidget(QWidget* parent) = 0;
    // The page is filled: after activation and whenever the objects change
    // while the widget exists (tied fields are already filled).
    virtual void onFill() {}
    // The page's own writes, after the tied fields were written.
    virtual HRESULT onApply() { return S_OK; }

    void tieField(QWidget* editor, std::string property);
    // True while the page fills its fields (changes then are not the user's).
    bool isFilling() const { return m_filling; }

private:
    struct Field;
    void fill();
    HRESULT writeField(Field& field);

    PageInfo m_info;
    platform::com::ComPtr<IPropertyPageSite> m_site;
    std::vector<platform::com::ComPtr<IUnknown>> m_objects;
    QPointer<QWidget> m_widget;
    std::vector<std::unique_ptr<Field>> m_fields;
    std::unique_ptr<QObject> m_relays;
    bool m_modified = false;
    bool m_filling = false;
};

} // namespace platform::hosting
