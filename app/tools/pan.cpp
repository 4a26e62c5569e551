#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kPanTool{};

}  // namespace kestro
