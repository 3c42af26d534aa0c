/*
 * Builds a tabbed dialog around property pages. The constructor wires the buttons, then creates
 * each page by class ID through the factory. Each page gets the shared page site and the object
 * list before it is activated into a tab. Pages report changes through the site, and the frame
 * then re-polls every page's dirty state to enable or disable Apply. apply() walks the pages in
 * tab order and stops at the first failure. The destructor deactivates each page and detaches the
 * site, so a page reporting later reaches nothing.
 */
#include "platform/hosting/PropertyFrame.h"

#include "platform/com/ComObject.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace platform::hosting {

namespace {

// The site handed to every page. A status change from any page ignores its flags and just runs the
// callback, so the frame rechecks all pages each time.
class FramePageSite final : public platform::com::ComObject<IPropertyPageSite> {
public:
    explicit FramePageSite(std::function<void()> onStatus)
        : m_onStatus(std::move(onStatus))
    {}
    HRESULT OnStatusChange(std::uint32_t) override
    {
        if (m_onStatus)
            m_onStatus();
        return S_OK;
    }
    // Clears the callback, so a page that still holds the site and reports a change after the
    // frame is gone calls nothing.
    void detach() { m_onStatus = nullptr; }

private:
    std::function<void()> m_onStatus;
};

} // namespace

PropertyFrame::PropertyFrame(std::vector<platform::com::ComPtr<IUnknown>> objects,
                             std::vector<platform::com::Guid> pages, ObjectFactory factory, QWidget* parent)
    : QDialog(parent)
    , m_objects(std::move(objects))
    , m_tabs(new QTabWidget(this))
    , m_buttons(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this))
{
    // The site is reference counted and can outlive the frame, so the callback checks through a
    // QPointer that the frame still exists.
    QPointer<PropertyFrame> self(this);
    m_site = platform::com::makeObject<FramePageSite>([self] {
        if (self)
            self->pageStatusChanged();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
    // Apply starts disabled; only pageStatusChanged enables it, once some page reports itself
    // dirty.
    applyButton()->setEnabled(false);
    connect(okButton(), &QPushButton::clicked, this, &PropertyFrame::okClicked);
    connect(cancelButton(), &QPushButton::clicked, this, &QDialog::reject);
    // The result is dropped here because apply() already shows a failure by switching to the
    // failing page's tab.
    connect(applyButton(), &QPushButton::clicked, this, [this] { (void)apply(); });

    // An empty factory argument falls back to the default factory.
    if (!factory)
        factory = defaultObjectFactory();
    for (const platform::com::Guid& clsid : pages)
        addPage(clsid, factory);
}

PropertyFrame::~PropertyFrame()
{
    // Each page drops its widget, then its objects, then its site reference, before the site
    // itself is detached.
    for (auto& page : m_pages) {
        (void)page->Deactivate();
        (void)page->SetObjects({});
        (void)page->SetPageSite(nullptr);
    }
    static_cast<FramePageSite*>(m_site.get())->detach();
}

void PropertyFrame::addPage(const platform::com::Guid& clsid, const ObjectFactory& factory)
{
    // Records only the first failure; later ones leave m_status as it is, and each failing page is
    // simply not added.
    auto fail = [this](HRESULT h) {
        if (SUCCEEDED(m_status))
            m_status = h;
    };
    platform::com::ComPtr<IUnknown> object;
    // A factory that reports success but yields no object counts as E_UNEXPECTED.
    if (HRESULT h = factory(clsid, object.put()); FAILED(h) || !object)
        return fail(FAILED(h) ? h : E_UNEXPECTED);
    auto page = object.queryInterface<IPropertyPage>();
    if (!page)
        return fail(E_NOINTERFACE);
    // The result of GetPageInfo is not checked; a page that fails it is still added, with a
    // default PageInfo.
    PageInfo info;
    (void)page->GetPageInfo(info);
    (void)page->SetPageSite(m_site.get());
    if (HRESULT h = page->SetObjects(m_objects); FAILED(h))
        return fail(h);
    QWidget* widget = nullptr;
    // When activation fails or yields no widget, the page's site reference is released again
    // before the failure is recorded.
    if (HRESULT h = page->Activate(m_tabs, &widget); FAILED(h) || !widget) {
        (void)page->SetPageSite(nullptr);
        return fail(FAILED(h) ? h : E_UNEXPECTED);
    }
    // The minimum size is set only when both dimensions are positive; 0, the page default, leaves
    // sizing to the layout.
    if (info.width > 0 && info.height > 0)
        widget->setMinimumSize(info.width, info.height);
    m_tabs->addTab(widget, QString::fromStdString(info.title));
    m_pages.push_back(std::move(page));
}

std::vector<platform::com::Guid>
PropertyFrame::commonPages(const std::vector<platform::com::ComPtr<IUnknown>>& objects)
{
    // With no objects the loop never runs and the result is empty.
    std::vector<platform::com::Guid> common;
    bool first = true;
    for (const auto& object : objects) {
        std::vector<platform::com::Guid> pages;
        // An object without ISpecifyPropertyPages, or whose GetPages fails, empties the whole
        // result.
        auto specify = object.queryInterface<ISpecifyPropertyPages>();
        if (!specify || FAILED(specify->GetPages(pages)))
            return {};
        if (first) {
            common = std::move(pages);
            first = false;
            continue;
        }
        // Later objects only filter the first object's list, so its order is kept: {A,B,C}
        // followed by {C,A} gives {A,C}.
        std::erase_if(common, [&](const platform::com::Guid& g) {
            return std::find(pages.begin(), pages.end(), g) == pages.end();
        });
    }
    return common;
}

platform::com::ComPtr<IPropertyPage> PropertyFrame::page(int index) const
{
    // An out-of-range index yields null.
    if (index < 0 || index >= pageCount())
        return nullptr;
    return m_pages[static_cast<std::size_t>(index)];
}

QPushButton* PropertyFrame::okButton() const { return m_buttons->button(QDialogButtonBox::Ok); }
QPushButton* PropertyFrame::cancelButton() const { return m_buttons->button(QDialogButtonBox::Cancel); }
QPushButton* PropertyFrame::applyButton() const { return m_buttons->button(QDialogButtonBox::Apply); }

void PropertyFrame::pageStatusChanged()
{
    // A page counts as dirty only when IsPageDirty returns exactly S_OK; S_FALSE and failures both
    // count as clean.
    const bool dirty =
        std::any_of(m_pages.begin(), m_pages.end(), [](const auto& p) { return p->IsPageDirty() == S_OK; });
    applyButton()->setEnabled(dirty);
}

HRESULT PropertyFrame::apply()
{
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i]->IsPageDirty() != S_OK)
            continue;
        if (HRESULT h = m_pages[i]->Apply(); FAILED(h)) {
            // The frame shows the failing page and refreshes Apply; pages applied before it in
            // this pass are not rolled back.
            m_tabs->setCurrentIndex(static_cast<int>(i));
            pageStatusChanged();
            return h;
        }
    }
    pageStatusChanged();
    return S_OK;
}

void PropertyFrame::okClicked()
{
    // The dialog closes only when every dirty page applied; a failure leaves it open on that page.
    if (SUCCEEDED(apply()))
        accept();
}

} // namespace platform::hosting
