/* The C header as a C99 program sees it (built with -std=c99 -pedantic):
 * the options are initialised by the library, the version macros agree with
 * the library's own figures, and the smallest stream comes back. */
#include <marbex/marbex.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  marbex_options options;
  marbex_result result;
  void* packed = NULL;
  size_t size = 0;
  char version[32];
  int failed = 0;

  marbex_default_options(&options);
  failed |= options.struct_size != sizeof options || options.speed_mode != 3;
  failed |= marbex_compress_buffer(NULL, 0, &packed, &size, &options, &result) != MARBEX_OK || size != 12;
  marbex_free(packed);
  failed |= marbex_version_number() != MARBEX_VERSION_NUMBER;
  sprintf(version, "%d.%d.%d", MARBEX_VERSION_MAJOR, MARBEX_VERSION_MINOR, MARBEX_VERSION_PATCH);
  failed |= strcmp(version, marbex_version()) != 0 || strcmp(version, MARBEX_VERSION_STRING) != 0;
  if (failed) fprintf(stderr, "the C99 view of the header disagrees with the library\n");
  return failed;
}
