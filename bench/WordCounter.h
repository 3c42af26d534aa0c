#pragma once

#include "softplc/core/ImageLayout.h"
#include "softplc/core/ImageView.h"
#include "softplc/core/Program.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The name of the i-th word a WordCounter changes: MW0, MW2, ...
inline std::string counterWord(int i) { return "MW" + std::to_string(2 * i); }

// Adds one to the first `words` memory words every cycle, so that an advise
// of them has every value to deliver each time.
class WordCounter final : public softplc::core::Program {
public:
    explicit WordCounter(int words)
        : m_words(words)
    {}

    void attach(const softplc::core::ImageLayout& layout) override
    {
        m_items.clear();
        for (int i = 0; i < m_words; ++i)
            m_items.push_back(layout.resolve(counterWord(i)).item);
    }
    void scan(softplc::core::ImageView& image) override
    {
        ++m_tick;
        for (const softplc::core::Item& item : m_items)
            (void)image.write(item, softplc::core::Value{static_cast<std::int16_t>(m_tick & 0x3FFF)});
    }

private:
    int m_words;
    std::vector<softplc::core::Item> m_items;
    int m_tick = 0;
};

} // namespace bench
