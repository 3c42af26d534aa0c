#pragma once

#include <memory>
#include <string_view>

namespace softplc::core {

class ImageLayout;
class ImageView;

// A controller program. The engine calls attach() once before the first scan
// (on the thread that installs the program) and scan() once per cycle on the
// cycle thread, with the working image: inputs as copied at the start of the
// cycle, everything else as published by the previous cycle.
class Program {
public:
    virtual ~Program() = default;

    // Resolve items here; a program used with another engine is attached again.
    virtual void attach(const ImageLayout& layout) = 0;
    virtual void scan(ImageView& image) = 0;
};

// Built-in programs by name (case-insensitive): "tank". nullptr when unknown.
[[nodiscard]] std::unique_ptr<Program> createProgram(std::string_view name);

} // namespace softplc::core
