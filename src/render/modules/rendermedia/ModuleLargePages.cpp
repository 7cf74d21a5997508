// A module links none of the program's libraries, so it builds its own copy
// of the huge-page allocator that its decoders' pictures live in.
#include "platform/core/LargePages.cpp"
