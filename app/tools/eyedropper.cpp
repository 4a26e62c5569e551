#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kEyedropperTool{};

}  // namespace kestro
