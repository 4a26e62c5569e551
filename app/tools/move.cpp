#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kMoveTool{};

}  // namespace kestro
