/* Compresses and decompresses between C streams through the read and write
 * callbacks of the C interface (pull): the library asks for input and hands
 * over output, here from and to stdio files; a socket or another language's
 * stream would do as well.
 *
 *   pull_example IN OUT      compresses IN into OUT
 *   pull_example -d IN OUT   decompresses IN into OUT
 *   pull_example             round trip of a generated text in temporary files */
#include <marbex/marbex.h>
#include <stdio.h>
#include <string.h>

static ptrdiff_t read_file(void* context, void* buffer, size_t size) {
  const size_t n = fread(buffer, 1, size, (FILE*)context);
  return n == 0 && ferror((FILE*)context) ? -1 : (ptrdiff_t)n;
}

static int write_file(void* context, const void* data, size_t size) {
  return fwrite(data, 1, size, (FILE*)context) == size ? 0 : -1;
}

/* The callbacks get one context: here both files. */
struct files {
  FILE* in;
  FILE* out;
};
static ptrdiff_t read_in(void* c, void* buffer, size_t size) { return read_file(((struct files*)c)->in, buffer, size); }
static int write_out(void* c, const void* data, size_t size) { return write_file(((struct files*)c)->out, data, size); }

static int code(int decompress, FILE* in, FILE* out) {
  struct files f = {in, out};
  marbex_result r;
  const int status = decompress ? marbex_decompress_callbacks(read_in, write_out, &f, NULL, &r)
                                : marbex_compress_callbacks(read_in, write_out, &f, NULL, &r);
  if (status != MARBEX_OK)
    fprintf(stderr, "marbex: %s\n", marbex_error_message(status));
  else
    printf("%llu bytes in, %llu bytes out\n", (unsigned long long)r.input_bytes, (unsigned long long)r.output_bytes);
  return status;
}

int main(int argc, char** argv) {
  if (argc == 3 || (argc == 4 && strcmp(argv[1], "-d") == 0)) {
    FILE* in = fopen(argv[argc - 2], "rb");
    FILE* out = fopen(argv[argc - 1], "wb");
    const int status = in && out ? code(argc == 4, in, out) : MARBEX_ERROR_INPUT;
    if (in) fclose(in);
    if ((out && fclose(out) != 0) || (!in || !out)) return 1;
    return status != MARBEX_OK;
  }

  FILE* original = tmpfile();
  FILE* packed = tmpfile();
  FILE* restored = tmpfile();
  if (!original || !packed || !restored) return 1;
  for (int i = 0; i < 3000; ++i) fprintf(original, "record %d: pulled through callbacks\n", i);
  rewind(original);
  if (code(0, original, packed) != MARBEX_OK) return 1;
  rewind(packed);
  if (code(1, packed, restored) != MARBEX_OK) return 1;
  rewind(original);
  rewind(restored);
  int a, b;
  do {
    a = getc(original);
    b = getc(restored);
  } while (a == b && a != EOF);
  if (a != b) return fprintf(stderr, "restored data differ\n"), 1;
  fclose(original);
  fclose(packed);
  fclose(restored);
  return 0;
}
