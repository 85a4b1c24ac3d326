// The allocation functions of a test program that gathers several wipe tests:
// they are replaced once for the whole program, so the files that use
// `FreedBlockScan` there do not expand QUILLON_SCAN_FREED_BLOCKS() themselves.

#include "tests/common/freed_block_scan.hpp"

QUILLON_SCAN_FREED_BLOCKS();
