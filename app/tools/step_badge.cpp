#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kStepBadgeTool{};

}  // namespace kestro
