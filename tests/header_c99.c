/* The C header as a C99 program sees it (built with -std=c99 -pedantic):
 * the options are initialised by the library, the version macros agree with
 * the library's own figures, and the smallest stream comes back, from the
 * buffer call and from the push coder. */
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
  {
    /* The push coders: the smallest stream comes out of the encoder too. */
    marbex_encoder* encoder = NULL;
    unsigned char out[64];
    size_t written = 0;
    failed |= marbex_encoder_new(&options, &encoder) != MARBEX_OK;
    failed |= marbex_encoder_finish(encoder, out, sizeof out, &written) != MARBEX_STREAM_END || written != 12;
    marbex_encoder_free(encoder);
  }
  failed |= marbex_version_number() != MARBEX_VERSION_NUMBER;
  sprintf(version, "%d.%d.%d", MARBEX_VERSION_MAJOR, MARBEX_VERSION_MINOR, MARBEX_VERSION_PATCH);
  failed |= strcmp(version, marbex_version()) != 0 || strcmp(version, MARBEX_VERSION_STRING) != 0;
  if (failed) fprintf(stderr, "the C99 view of the header disagrees with the library\n");
  return failed;
}
