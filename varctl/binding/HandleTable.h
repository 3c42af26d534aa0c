#pragma once

#include "varctl/binding/Ctrl.h"

#include "platform/com/ComPtr.h"

#include <cstdint>
#include <vector>

namespace varctl::binding {

// The client handles of a data control: one slot per bound variable,
// indexed by handle. Slot 0 is never handed out; its link word heads the
// list of free slots, the most recently freed first. A slot in use holds
// the CCtrl of a property binding (counted) and the bound DISPID, or no
// CCtrl and the index of an event key; its link word is the server handle.
class CHandleTable {
public:
    enum class Use {
        Free,
        EventKey,
        Property
    };

    struct Slot {
        Use use = Use::Free;
        platform::com::ComPtr<CCtrl> ctrl;
        std::int32_t key = 0;  // DISPID, or index into the event-key list
        std::int32_t link = 0; // server handle in use; next free handle when free
    };

    CHandleTable() = default;
    CHandleTable(const CHandleTable&) = delete;
    CHandleTable& operator=(const CHandleTable&) = delete;
    ~CHandleTable();

    // A cleared slot marked `use`: the most recently freed one, else a new
    // one. 0 when memory is exhausted.
    std::int32_t AllocHandle(Use use) noexcept;
    // Unbinds and releases the slot's CCtrl and puts the handle at the head
    // of the free list. Ignores 0, handles beyond the table and free slots.
    void FreeHandle(std::int32_t handle) noexcept;
    // Releases every CCtrl and empties the table.
    void ResetHandles() noexcept;
    // Frees every handle bound to a property of `ctrl` (its control is gone).
    void FreeHandlesOf(const CCtrl* ctrl) noexcept;

    // The slot of a handle in use; null for 0, free slots and handles beyond.
    Slot* InUse(std::int32_t handle) noexcept;
    const Slot* InUse(std::int32_t handle) const noexcept;
    // Number of slots, the reserved one included (0 when empty).
    std::int32_t GetSize() const noexcept { return static_cast<std::int32_t>(m_slots.size()); }
    // Head of the free list (0: none).
    std::int32_t FreeHead() const noexcept { return m_slots.empty() ? 0 : m_slots.front().link; }

private:
    std::vector<Slot> m_slots;
};

} // namespace varctl::binding
