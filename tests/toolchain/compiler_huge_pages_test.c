/* Runs with the compiler's huge-page preload. Exits non-zero, naming the
 * check, when a large private anonymous mapping is not aligned to 2 MB, not
 * advised, maps more or less than asked, or does not unmap whole. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { huge_page = 2 << 20 };

static int failed(const char* check) {
  fprintf(stderr, "compiler_huge_pages_test: %s\n", check);
  return 1;
}

/* `page` must be the start of a page (mincore refuses any other address). */
static int is_mapped(void* page) {
  unsigned char resident;
  return mincore(page, 1, &resident) == 0 || errno != ENOMEM;
}

/* Whether the kernel hands out transparent huge pages at all here. */
static int kernel_has_huge_pages(void) {
  char mode[128] = "";
  FILE* file = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  if (file == NULL) return 0;
  int read = fgets(mode, sizeof mode, file) != NULL;
  fclose(file);
  return read && strstr(mode, "[never]") == NULL;
}

/* The THPeligible line of the mapping that starts at `start`, or -1. */
static int huge_page_eligible(void* start) {
  char line[512];
  char wanted[32];
  snprintf(wanted, sizeof wanted, "%lx-", (unsigned long)(uintptr_t)start);
  FILE* file = fopen("/proc/self/smaps", "r");
  if (file == NULL) return -1;
  int in_mapping = 0;
  int eligible = -1;
  while (fgets(line, sizeof line, file) != NULL) {
    if (strncmp(line, wanted, strlen(wanted)) == 0) {
      in_mapping = 1;
    } else if (in_mapping && sscanf(line, "THPeligible: %d", &eligible) == 1) {
      break;
    }
  }
  fclose(file);
  return eligible;
}

int main(void) {
  size_t page = (size_t)getpagesize();
  /* Not a whole number of pages: the kernel maps the last one whole. */
  size_t length = huge_page + page + 1;
  size_t mapped = huge_page + 2 * page;
  char* region = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return failed("the large mapping failed");
  if ((uintptr_t)region % huge_page != 0) return failed("the large mapping is not aligned to 2 MB");
  memset(region, 0x5a, mapped);
  if (!is_mapped(region + mapped - page)) return failed("the last page asked for is not mapped");
  if (is_mapped(region + mapped)) return failed("the mapping reaches past the last page asked for");
  if (kernel_has_huge_pages() && huge_page_eligible(region) != 1) {
    return failed("the large mapping is not eligible for huge pages");
  }
  if (munmap(region, length) != 0) return failed("the large mapping does not unmap");
  if (is_mapped(region) || is_mapped(region + mapped - page)) return failed("part of the large mapping stayed mapped");

  /* A small one is the C library's own, and still works. */
  char* small = mmap(NULL, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (small == MAP_FAILED) return failed("the small mapping failed");
  memset(small, 0x5a, 3 * page);
  if (munmap(small, 3 * page) != 0) return failed("the small mapping does not unmap");
  return 0;
}
