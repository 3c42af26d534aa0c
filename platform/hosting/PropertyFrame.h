#pragma once

#include "platform/hosting/ClassTable.h"
#include "platform/hosting/Interfaces.h"

#include <QDialog>

#include <vector>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

namespace platform::hosting {

// The dialog that edits objects through their property pages: it creates
// each page by class, hands it the objects, shows the pages in tabs with OK,
// Cancel and Apply, enables Apply once a page reports a change, and applies
// the changed pages on Apply and on OK. A page whose Apply fails keeps the
// frame open on that page.
class PropertyFrame : public QDialog {
    Q_OBJECT
public:
    PropertyFrame(std::vector<platform::com::ComPtr<IUnknown>> objects,
                  std::vector<platform::com::Guid> pages, ObjectFactory factory = defaultObjectFactory(),
                  QWidget* parent = nullptr);
    ~PropertyFrame() override;

    // The pages that every object lists (ISpecifyPropertyPages), in the
    // first object's order.
    static std::vector<platform::com::Guid>
    commonPages(const std::vector<platform::com::ComPtr<IUnknown>>& objects);

    // S_OK, or the first failure while creating a page (that page is left out).
    HRESULT status() const { return m_status; }
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    platform::com::ComPtr<IPropertyPage> page(int index) const;
    QTabWidget* tabs() const { return m_tabs; }
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;
    QPushButton* applyButton() const;

    // Applies every page with changes; the first failure stops and is returned.
    [[nodiscard]] HRESULT apply();

private:
    void addPage(const platform::com::Guid& clsid, const ObjectFactory& factory);
    void pageStatusChanged();
    void okClicked();

    std::vector<platform::com::ComPtr<IUnknown>> m_objects;
    std::vector<platform::com::ComPtr<IPropertyPage>> m_pages;
    platform::com::ComPtr<IPropertyPageSite> m_site;
    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    HRESULT m_status = S_OK;
};

} // namespace platform::hosting
