#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kCropTool{};

}  // namespace kestro
