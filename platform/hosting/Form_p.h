#pragma once

#include "platform/hosting/Interfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/DispatchTable.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace platform::hosting {

class Form;

namespace detail {

// The name a form knows an object by: objectName, and the dynamic property
// "Index" when it holds a number (control arrays).
std::optional<std::int32_t> indexOf(const QWidget* widget);
QString displayNameOf(const QWidget* widget);

class FormContainer final : public platform::com::ComObject<IContainer> {
public:
    explicit FormContainer(Form* form);
    HRESULT EnumObjects(std::uint32_t flags, std::vector<platform::com::ComPtr<IUnknown>>& objects) override;
    void detach() { m_form = nullptr; }

private:
    QPointer<Form> m_form;
};

// Name and Index as the form knows them; every other member is the object's.
class Extender final : public platform::com::ComObject<IDispatch> {
public:
    static constexpr platform::com::Guid typeGuid =
        platform::com::makeGuid("{79F2DD52-C9F3-4226-AA71-010CC16AA0C6}");

    Extender(QWidget* nameSource, platform::com::ComPtr<IDispatch> inner);

    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const platform::com::Guid& riid, const std::string* names, std::uint32_t count,
                          LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID member, LCID lcid, std::uint16_t flags, DispParams& params,
                   platform::com::Variant* result, ExcepInfo* excep, std::uint32_t* argError) override;
    void detach();

private:
    QPointer<QWidget> m_nameSource;
    platform::com::ComPtr<IDispatch> m_inner;
};

// One object's place in the form: client site, control site (extender),
// ambient properties through IDispatch, and the sink of the object's
// property-changed notifications.
class FormSite final : public platform::com::ComObject<IClientSite, IControlSite, IPropertyNotifySink,
                                                       platform::com::Dispatchable<FormSite>> {
public:
    static constexpr platform::com::Guid ambientIid =
        platform::com::makeGuid("{217DFBE5-2963-422E-AB15-40DAE4096EF1}");

    FormSite(Form* form, QWidget* nameSource, platform::com::ComPtr<IContainer> container);

    static const platform::com::DispatchTable<FormSite>& dispatchTable();

    HRESULT GetContainer(IContainer** container) override;
    HRESULT GetExtendedControl(IDispatch** extender) override;
    HRESULT OnChanged(DISPID id) override;
    HRESULT OnRequestEdit(DISPID id) override;

    // The hosted object (counted until detach()).
    void setObject(IUnknown* object);
    void setChangeHandler(std::function<void(DISPID)> handler) { m_onChanged = std::move(handler); }
    // Breaks the references between the site, its object and the form.
    void detach();

    UserMode userMode() const;
    std::string displayName() const;

private:
    QPointer<Form> m_form;
    QPointer<QWidget> m_nameSource;
    platform::com::ComPtr<IContainer> m_container;
    platform::com::ComPtr<IUnknown> m_object;
    platform::com::ComPtr<Extender> m_extender;
    std::function<void(DISPID)> m_onChanged;
};

// Shows a control made by class: its design-time picture.
class ControlWidget final : public QWidget {
    Q_OBJECT
public:
    ControlWidget(platform::com::ComPtr<IUnknown> control, QWidget* parent = nullptr);
    void release() { m_control = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::com::ComPtr<IUnknown> m_control;
};

} // namespace detail
} // namespace platform::hosting
