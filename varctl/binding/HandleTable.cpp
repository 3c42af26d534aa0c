/*
 * Hands out client handles as indices into a vector of slots. Slot 0 is never handed out; its link
 * word heads a free list threaded through the freed slots, so the handle freed last is the first
 * reused. AllocHandle pops from that list or grows the vector, creating slot 0 on first use.
 * FreeHandle clears the slot before it unbinds and releases the CCtrl, so calls that come back
 * into the table find it consistent.
 */
#include "varctl/binding/HandleTable.h"

#include <utility>

namespace varctl::binding {

CHandleTable::~CHandleTable() { ResetHandles(); }

std::int32_t CHandleTable::AllocHandle(Use use) noexcept
{
    try {
        std::int32_t handle = FreeHead();
        if (handle != 0) {
            // Pops the head: slot 0's link takes the freed slot's link. After freeing 3 and then
            // 5, this hands out 5 and leaves 3 at the head.
            m_slots.front().link = m_slots[static_cast<std::size_t>(handle)].link;
        } else {
            if (m_slots.empty())
                m_slots.emplace_back(); // the reserved slot 0
            m_slots.emplace_back();
            handle = GetSize() - 1;
        }
        Slot& slot = m_slots[static_cast<std::size_t>(handle)];
        slot = Slot{};
        slot.use = use;
        return handle;
    } catch (...) {
        return 0;
    }
}

void CHandleTable::FreeHandle(std::int32_t handle) noexcept
{
    Slot* slot = InUse(handle);
    if (!slot)
        return;
    // Marked free before the CCtrl goes: its release may come back here.
    platform::com::ComPtr<CCtrl> ctrl = std::move(slot->ctrl);
    const std::int32_t key = slot->key;
    slot->use = Use::Free;
    slot->key = 0;
    slot->link = m_slots.front().link;
    m_slots.front().link = handle;
    if (ctrl)
        ctrl->UnbindProperty(key);
}

void CHandleTable::ResetHandles() noexcept
{
    // Taken out first, so that a CCtrl going away finds a consistent table.
    std::vector<Slot> slots = std::exchange(m_slots, {});
    slots.clear();
}

void CHandleTable::FreeHandlesOf(const CCtrl* ctrl) noexcept
{
    for (std::int32_t h = 1; h < GetSize(); ++h) {
        const Slot& slot = m_slots[static_cast<std::size_t>(h)];
        if (slot.use == Use::Property && slot.ctrl.get() == ctrl)
            FreeHandle(h);
    }
}

CHandleTable::Slot* CHandleTable::InUse(std::int32_t handle) noexcept
{
    // Rejects 0 and out-of-range handles before indexing; an empty table, whose size is 0, falls
    // under this too.
    if (handle <= 0 || handle >= GetSize())
        return nullptr;
    Slot& slot = m_slots[static_cast<std::size_t>(handle)];
    return slot.use == Use::Free ? nullptr : &slot;
}

const CHandleTable::Slot* CHandleTable::InUse(std::int32_t handle) const noexcept
{
    return const_cast<CHandleTable*>(this)->InUse(handle);
}

} // namespace varctl::binding
