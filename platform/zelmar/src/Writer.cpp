#include "zelmar/Writer.h"

namespace zelmar {

Writer::~Writer() = default;

} // namespace zelmar
