#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kShapeTool{};

}  // namespace kestro
