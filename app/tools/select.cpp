#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kSelectTool{};

}  // namespace kestro
