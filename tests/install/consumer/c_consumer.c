/* Uses the installed C interface: a buffer round trip and a status code. */
#include <marbex/marbex.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  static const char text[] = "a buffer compressed from C, a buffer restored from C";
  void* packed = NULL;
  void* restored = NULL;
  size_t packed_size = 0, restored_size = 0;
  /* sizeof text counts the terminating NUL, so that byte makes the round trip too. */
  if (marbex_compress_buffer(text, sizeof text, &packed, &packed_size, NULL, NULL) != MARBEX_OK) return 1;
  if (marbex_decompress_buffer(packed, packed_size, &restored, &restored_size, NULL, NULL) != MARBEX_OK) return 1;
  const int same = restored_size == sizeof text && memcmp(restored, text, sizeof text) == 0;
  /* The comparison result is already held in same, so both buffers are released before either
     outcome returns. */
  marbex_free(packed);
  marbex_free(restored);
  if (!same) return 1;
  /* Plain text stands in for a bad stream: any status but the format error, success included,
     fails the run. */
  if (marbex_decompress_buffer(text, sizeof text, &restored, &restored_size, NULL, NULL) != MARBEX_ERROR_FORMAT)
    return 1;
  printf("marbex %s from C: %s\n", marbex_version(), marbex_error_message(MARBEX_ERROR_FORMAT));
  return 0;
}
