#pragma once

#include "ClassTable.h"
#include "Interfaces.h"

#include <QDialog>

#include <vector>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

namespace hosting {

// The dialog that edits objects through their property pages: it creates
// each page by class, hands it the objects, shows the pages in tabs with OK,
// Cancel and Apply, enables Apply once a page reports a change, and applies
// the changed pages on Apply and on OK. A page whose Apply fails keeps the
// frame open on that page.
class PropertyFrame : public QDialog {
    Q_OBJECT
public:
    PropertyFrame(std::vector<com::ComPtr<IUnknown>> objects, std::vector<com::Guid> pages,
                  ObjectFactory factory = defaultObjectFactory(), QWidget* parent = nullptr);
    ~PropertyFrame() override;

    // The pages that every object lists (ISpecifyPropertyPages), in the
    // first object's order.
    static std::vector<com::Guid> commonPages(const std::vector<com::ComPtr<IUnknown>>& objects);

    // S_OK, or the first failure while creating a page (that page is left out).
    HRESULT status() const { return m_status; }
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    com::ComPtr<IPropertyPage> page(int index) const;
    QTabWidget* tabs() const { return m_tabs; }
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;
    QPushButton* applyButton() const;

    // Applies every page with changes; the first failure stops and is returned.
    [[nodiscard]] HRESULT apply();

private:
    void addPage(const com::Guid& clsid, const ObjectFactory& factory);
    void pageStatusChanged();
    void okClicked();

    std::vector<com::ComPtr<IUnknown>> m_objects;
    std::vector<com::ComPtr<IPropertyPage>> m_pages;
    com::ComPtr<IPropertyPageSite> m_site;
    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    HRESULT m_status = S_OK;
};

} // namespace hosting
