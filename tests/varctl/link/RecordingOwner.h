/*
 * Records what a link tells its owner, each call appending to a public vector that the test
 * inspects afterwards. MergeNames fills names, which FindBoundItem searches, so a server handle
 * resolves only after its record has been merged. The three hooks run after the call is recorded,
 * so code inside a hook already sees its own call.
 */
#pragma once

// A data control as the links see it: records every call, keeps the merged
// records as its names table, and can run code inside any call (to raise an
// exception there, or to detach the link).

#include "varctl/link/LinkOwner.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varctl::link::test {

class RecordingOwner final : public ILinkOwner {
public:
    struct Value {
        std::int32_t clientHandle = 0;
        platform::com::Variant value;
        std::int32_t state = 0;
    };
    struct Report {
        enum class Kind {
            Error,
            StateError
        };
        Kind kind = Kind::Error;
        std::int32_t messageId = 0;
        HRESULT state = S_OK;
        IDispatch* object = nullptr; // compared only
        std::string controlName;
        std::string property;
        std::string variable;
    };

    std::vector<Value> values;
    // One entry per MergeNames call, keeping the batches apart; names holds the same records
    // flattened.
    std::vector<std::vector<CBoundItem>> merges;
    std::vector<CBoundItem> names; // every merged record, in order
    std::vector<Report> reports;
    int autoConnects = 0;

    // Empty by default; a hook is called only when a test has set it.
    std::function<void()> onValue;
    std::function<void()> onReport;
    std::function<void()> onAutoConnect;

    void OnBoundValue(std::int32_t clientHandle, const platform::com::Variant& value,
                      std::int32_t state) override
    {
        values.push_back({clientHandle, value, state});
        if (onValue)
            onValue();
    }

    void MergeNames(const std::vector<CBoundItem>& items) override
    {
        merges.push_back(items);
        names.insert(names.end(), items.begin(), items.end());
    }

    bool ReportError(std::int32_t messageId, HRESULT state, IDispatch* object, const std::string& property,
                     const std::string& variable) override
    {
        // The object pointer is kept and the control name left empty; ReportStateError does the
        // reverse.
        reports.push_back({Report::Kind::Error, messageId, state, object, {}, property, variable});
        if (onReport)
            onReport();
        // Every report is answered with true.
        return true;
    }

    void ReportStateError(std::int32_t messageId, HRESULT state, const std::string& controlName,
                          const std::string& property, const std::string& variable) override
    {
        reports.push_back(
            {Report::Kind::StateError, messageId, state, nullptr, controlName, property, variable});
        if (onReport)
            onReport();
    }

    // Linear search in merge order: on a duplicate server handle the first merged record wins, and
    // a handle never merged gives nullopt.
    std::optional<CBoundItem> FindBoundItem(std::int32_t serverHandle) const override
    {
        for (const CBoundItem& item : names)
            if (item.ServerHandle == serverHandle)
                return item;
        return std::nullopt;
    }

    void AutoConnectNow() override
    {
        ++autoConnects;
        if (onAutoConnect)
            onAutoConnect();
    }
};

} // namespace varctl::link::test
