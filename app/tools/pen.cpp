#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kPenTool{};

}  // namespace kestro
