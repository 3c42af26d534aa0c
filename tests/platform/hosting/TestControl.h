#pragma once

#include "platform/hosting/AutomationControl.h"
#include "platform/hosting/PropertyPage.h"

#include <cstdint>
#include <string>
#include <vector>

// A control made by class for the hosting tests. Its stream has the layout
// of a real control: version, extent, stock mask, then its own fields, with
// a field set that depends on the stored version.
inline constexpr platform::com::Guid CLSID_TestControl =
    platform::com::makeGuid("{41891BB5-E1AD-4C0B-B231-F86955ECB996}");
inline constexpr platform::com::Guid CLSID_TestPage =
    platform::com::makeGuid("{B83BD356-1403-4E22-97E6-2C494F8E1450}");
inline constexpr platform::com::Guid IID_TestControlEvents =
    platform::com::makeGuid("{9A3E4CDF-051A-4D65-8605-AF6FFEFA0B02}");

struct ITestControl : IDispatch {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{4D0E56B9-6BD1-4008-A5E6-B863921889DA}");
    using Base = IDispatch;
};

namespace TestDispId {
constexpr DISPID Caption = 1;
constexpr DISPID Enabled = 2;
constexpr DISPID Count = 3;
constexpr DISPID Rate = 4;
constexpr DISPID Ratio = 5;
constexpr DISPID Multiple = 6;
constexpr DISPID Source = 7;
constexpr DISPID Host = 8;
constexpr DISPID Verbose = 9;
constexpr DISPID ListA = 10;
constexpr DISPID ListB = 11;
constexpr DISPID ChangedEvent = 1;
} // namespace TestDispId

class TestControl final : public platform::hosting::AutomationControl<TestControl, ITestControl> {
public:
    static constexpr std::uint32_t currentVersion = 0x00020000;

    TestControl();
    static const platform::com::DispatchTable<TestControl>& dispatchTable();

    std::string caption = "Alpha";
    bool enabled = true;
    std::int32_t count = 100;
    std::int32_t rate = 100;
    float ratio = 0.0f;
    bool multiple = false;
    std::string source;
    std::string host;
    bool verbose = true;
    std::string listA;
    std::string listB;

    // What the host told the control.
    bool refuseResize = false;
    std::vector<platform::hosting::EventFreeze> freezes;
    std::vector<DISPID> ambientChanges;
    std::vector<platform::hosting::UserMode> modesSeenByExchange;
    int exchangesDone = 0;

protected:
    void doPropExchange(platform::hosting::PropExchange& px) override;
    void afterPropExchange(const platform::hosting::PropExchange& px) override;
    void onFreezeEvents(platform::hosting::EventFreeze freeze) override { freezes.push_back(freeze); }
    void onAmbientPropertyChange(DISPID id) override { ambientChanges.push_back(id); }
    void onDraw(QPainter& painter, const QRect& bounds) override;
    bool onSetExtent(const platform::hosting::Extent&) override { return !refuseResize; }
    std::uint32_t miscStatus() const override;
    std::vector<platform::com::Guid> propertyPages() const override { return {CLSID_TestPage}; }

private:
    template <typename T>
    HRESULT set(T& member, const T& value, DISPID id);
};

// Edits Caption and Count.
class TestPage final : public platform::hosting::PropertyPage {
public:
    TestPage()
        : PropertyPage("General", 200, 80)
    {}

protected:
    QWidget* createWidget(QWidget* parent) override;
};

// Registers both classes in the global class table for the lifetime of the object.
class TestClasses {
public:
    TestClasses();
    ~TestClasses();
    TestClasses(const TestClasses&) = delete;
    TestClasses& operator=(const TestClasses&) = delete;

private:
    std::uint32_t m_control = 0;
    std::uint32_t m_page = 0;
};
