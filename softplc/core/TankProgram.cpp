#include "softplc/core/TankProgram.h"

#include "softplc/core/ImageLayout.h"
#include "softplc/core/ImageView.h"

namespace softplc::core {

void TankProgram::attach(const ImageLayout& layout)
{
    // Items the image does not have stay invalid and read as off.
    m_full = layout.resolve("I0.0").item;
    m_empty = layout.resolve("I0.1").item;
    m_outlet = layout.resolve("Q0.0").item;
    m_inlet = layout.resolve("Q0.1").item;
}

void TankProgram::scan(ImageView& image)
{
    if (image.bit(m_full))
        m_phase = Phase::Draining;
    else if (image.bit(m_empty))
        m_phase = Phase::Filling;

    image.setBit(m_inlet, m_phase == Phase::Filling);
    image.setBit(m_outlet, m_phase == Phase::Draining);
}

} // namespace softplc::core
