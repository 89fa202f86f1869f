/* Compresses data that arrives in chunks, as from a socket or an event
 * loop, and decompresses it chunk by chunk again with the push coders of
 * the C interface; no thread waits on a stream.
 *
 *   push_example          codes a generated text
 *   push_example FILE     codes the contents of FILE */
#include <marbex/marbex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kChunk = 1000, kRoom = 512 };

int main(int argc, char** argv) {
  static char text[200000];
  size_t size = 0;
  if (argc > 1) {
    FILE* f = fopen(argv[1], "rb");
    if (!f) return fprintf(stderr, "cannot read %s\n", argv[1]), 1;
    size = fread(text, 1, sizeof text, f);
    fclose(f);
  } else {
    while (size + 64 < sizeof text) size += (size_t)sprintf(text + size, "chunk %zu of a long message\n", size);
  }

  /* Compress: feed the chunks as they come, take out what is ready. */
  const size_t capacity = sizeof text + sizeof text / 8;
  unsigned char* packed = malloc(capacity);
  size_t packed_size = 0, used, written;
  if (!packed) return 1;
  unsigned char room[kRoom];
  marbex_encoder* enc;
  int status = marbex_encoder_new(NULL, &enc);
  for (size_t at = 0; status == MARBEX_OK && at < size; at += used) {
    const size_t n = size - at < kChunk ? size - at : kChunk;
    status = marbex_encoder_update(enc, text + at, n, &used, room, sizeof room, &written);
    if (packed_size + written > capacity) return 1;
    memcpy(packed + packed_size, room, written), packed_size += written;
  }
  while (status == MARBEX_OK) {
    status = marbex_encoder_finish(enc, room, sizeof room, &written);
    if (packed_size + written > capacity) return 1;
    memcpy(packed + packed_size, room, written), packed_size += written;
  }
  marbex_encoder_free(enc);
  if (status != MARBEX_STREAM_END) return fprintf(stderr, "marbex: %s\n", marbex_error_message(status)), 1;

  /* Decompress the same way; the decoder says when its stream has ended. */
  static char restored[sizeof text];
  size_t restored_size = 0;
  marbex_decoder* dec;
  status = marbex_decoder_new(NULL, &dec);
  for (size_t at = 0; status == MARBEX_OK; at += used) {
    const size_t n = packed_size - at < kChunk ? packed_size - at : kChunk;
    used = 0;
    if (n)
      status = marbex_decoder_update(dec, packed + at, n, &used, room, sizeof room, &written);
    else /* the input is over */
      status = marbex_decoder_finish(dec, room, sizeof room, &written);
    if (restored_size + written > sizeof restored) break;
    memcpy(restored + restored_size, room, written), restored_size += written;
  }
  marbex_decoder_free(dec);
  free(packed);
  if (status != MARBEX_STREAM_END) return fprintf(stderr, "marbex: %s\n", marbex_error_message(status)), 1;
  if (restored_size != size || memcmp(restored, text, size) != 0) return fprintf(stderr, "restored data differ\n"), 1;
  printf("%zu bytes compressed to %zu and restored, in chunks of %d\n", size, packed_size, kChunk);
  return 0;
}
