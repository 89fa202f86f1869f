/* The C interface from C: buffer round trips, the fixed bytes of the
 * smallest streams, status codes and messages, damaged streams, files
 * against the built program, and the progress callback.
 *
 * Usage: c_api_test WORKDIR   (WORKDIR is created; files go there) */
#include <errno.h>
#include <marbex/marbex.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int failures = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* The generator starts from a fixed seed, so the same n gives the same bytes on every run and the
   stream comparisons are repeatable. A byte of noise appears when the top four bits of x are zero,
   about one time in 16. The caller frees the result, which is a real allocation even for n = 0. */
static unsigned char* make_text(size_t n) {
  static const char words[] = "the quick brown fox jumps over the lazy dog and runs home again ";
  unsigned char* b = malloc(n ? n : 1);
  unsigned x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    /* mostly text, now and then a byte of noise */
    b[i] = (x >> 28) == 0 ? (unsigned char)(x >> 16) : (unsigned char)words[i % (sizeof words - 1)];
  }
  return b;
}

/* Returns 1 only if every byte was written and the close succeeded. fclose stands first in the
   last expression so the file is closed even after a short write, and its result counts because
   buffered data may fail only when flushed. */
static int write_file(const char* path, const void* data, size_t n) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  const int ok = fwrite(data, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

/* Returns a buffer the caller frees, or NULL if the file cannot be opened; in that case *n is left
   as it was, so callers set it beforehand. */
static unsigned char* read_file(const char* path, size_t* n) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  size_t cap = 1 << 16, len = 0;
  unsigned char* b = malloc(cap);
  size_t k;
  while ((k = fread(b + len, 1, cap - len, f)) > 0) {
    len += k;
    /* Growing as soon as the buffer is full, 65536 to 131072 and so on, keeps cap - len above
       zero. Otherwise fread would be asked for 0 bytes, return 0, and look like the end of the
       file. */
    if (len == cap) b = realloc(b, cap *= 2);
  }
  fclose(f);
  *n = len;
  return b;
}

static void round_trips(void) {
  for (int mode = 0; mode <= 3; ++mode) {
    const size_t n = 30000;
    unsigned char* text = make_text(n);
    marbex_options o;
    marbex_default_options(&o);
    o.speed_mode = mode;
    void* packed = NULL;
    size_t packed_size = 0;
    marbex_result r;
    CHECK(marbex_compress_buffer(text, n, &packed, &packed_size, &o, &r) == MARBEX_OK);
    CHECK(r.input_bytes == n && r.output_bytes == packed_size && !r.damaged);
    /* 12 bytes is the size of the empty stream in smallest_streams, and n / 2 is 15000, so merely
       storing the text would fail here. */
    CHECK(packed_size > 12 && packed_size < n / 2);
    /* Byte 3 of the stream holds the speed mode, except that mode 3 is stored as 2. The size test
       comes first so that packed is not read if compression failed and left the size at 0. */
    CHECK(packed_size >= 9 && ((unsigned char*)packed)[3] == (mode == 3 ? 2 : mode));

    void* restored = NULL;
    size_t restored_size = 0;
    /* decompression ignores the speed mode and class of its options */
    o.speed_mode = 3 - mode;
    /* 3 - mode gives 3, 2, 1, 0 for modes 0 to 3, never the mode that packed the data, so a
       decoder relying on the option would be caught. */
    CHECK(marbex_decompress_buffer(packed, packed_size, &restored, &restored_size, &o, &r) == MARBEX_OK);
    CHECK(r.input_bytes == packed_size && r.output_bytes == n && !r.damaged);
    CHECK(restored_size == n && memcmp(restored, text, n) == 0);
    marbex_free(packed);
    marbex_free(restored);
    free(text);
  }
}

/* The smallest streams are fixed by the format: an empty input, and "AB"
 * coded with machine A alone at p0 = 0.5 for every bit. */
static void smallest_streams(void) {
  static const unsigned char empty_s3[] = {0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x00, 0x00, 0x01, 0x3F, 0xFF, 0xFE};
  static const unsigned char ab_s2[] = {0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x01, 0x01, 0x00, 0x41, 0x42, 0x3B, 0xBE};
  void* out = NULL;
  size_t size = 0;
  marbex_result r;
  /* NULL options are the defaults; an empty input may be NULL */
  CHECK(marbex_compress_buffer(NULL, 0, &out, &size, NULL, &r) == MARBEX_OK);
  CHECK(size == sizeof empty_s3 && memcmp(out, empty_s3, size) == 0);
  CHECK(r.input_bytes == 0 && r.output_bytes == 12);
  marbex_free(out);

  void* back = NULL;
  CHECK(marbex_decompress_buffer(empty_s3, sizeof empty_s3, &back, &size, NULL, &r) == MARBEX_OK);
  /* An empty result still has a non-NULL buffer, which sets it apart from a failed call. size held
     12 from the compression above, so 0 shows that this call wrote it. */
  CHECK(back != NULL && size == 0 && r.input_bytes == 12 && !r.damaged);
  marbex_free(back);

  marbex_options o;
  marbex_default_options(&o);
  o.speed_mode = 2;
  CHECK(marbex_compress_buffer("AB", 2, &out, &size, &o, NULL) == MARBEX_OK);
  CHECK(size == sizeof ab_s2 && memcmp(out, ab_s2, size) == 0);
  marbex_free(out);
}

static void refusals(void) {
  static const struct {
    int speed_mode, memory_class, status;
    const char* message;
  } bad[] = {
      {4, 0, MARBEX_ERROR_SPEED_MODE, "unknown speed mode switch."},
      {-1, 0, MARBEX_ERROR_SPEED_MODE, "unknown speed mode switch."},
      {3, 10, MARBEX_ERROR_MEMORY_CLASS, "unknown memory switch."},
      {0, -1, MARBEX_ERROR_MEMORY_CLASS, "unknown memory switch."},
  };
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    marbex_options o;
    marbex_default_options(&o);
    o.speed_mode = bad[i].speed_mode;
    o.memory_class = bad[i].memory_class;
    void* out = (void*)1;
    size_t size = 7;
    const int status = marbex_compress_buffer("x", 1, &out, &size, &o, NULL);
    CHECK(status == bad[i].status);
    CHECK(out == NULL && size == 0);
    CHECK(strcmp(marbex_error_message(status), bad[i].message) == 0);
  }

  /* headers the reader refuses: short, wrong signature, fields out of range */
  static const unsigned char headers[][9] = {
      {0x01, 0x41, 0x11, 2, 0, 3, 0, 0, 1}, {0x01, 0x41, 0x10, 3, 0, 3, 0, 0, 1}, {0x01, 0x41, 0x10, 2, 10, 3, 0, 0, 1},
      {0x01, 0x41, 0x10, 2, 0, 4, 0, 0, 1}, {0x01, 0x41, 0x10, 2, 0, 3, 0, 0, 2},
  };
  for (size_t i = 0; i < sizeof headers / sizeof headers[0]; ++i) {
    void* out = NULL;
    size_t size = 0;
    CHECK(marbex_decompress_buffer(headers[i], 9, &out, &size, NULL, NULL) == MARBEX_ERROR_FORMAT);
    CHECK(out == NULL);
  }
  void* out = NULL;
  size_t size = 0;
  CHECK(marbex_decompress_buffer(headers[0], 5, &out, &size, NULL, NULL) == MARBEX_ERROR_FORMAT);
  CHECK(strcmp(marbex_error_message(MARBEX_ERROR_FORMAT), "Unknown Input File Format.") == 0);

  CHECK(marbex_compress_buffer("x", 1, NULL, &size, NULL, NULL) == MARBEX_ERROR_ARGUMENT);
  CHECK(marbex_compress_buffer(NULL, 1, &out, &size, NULL, NULL) == MARBEX_ERROR_ARGUMENT);
  CHECK(marbex_compress_file(NULL, "x", NULL, NULL) == MARBEX_ERROR_ARGUMENT);
  CHECK(strcmp(marbex_error_message(12345), "unknown status.") == 0);
}

static void damaged_streams(void) {
  const size_t n = 5000;
  unsigned char* text = make_text(n);
  marbex_options o;
  marbex_default_options(&o);
  o.speed_mode = 2;
  void* packed = NULL;
  size_t packed_size = 0;
  CHECK(marbex_compress_buffer(text, n, &packed, &packed_size, &o, NULL) == MARBEX_OK);

  const size_t cut = packed_size / 2;
  void* out = (void*)1;
  size_t size = 0;
  marbex_result r;
  CHECK(marbex_decompress_buffer(packed, cut, &out, &size, NULL, &r) == MARBEX_ERROR_DAMAGED);
  /* The result is filled in even though the call fails: output_bytes counts what was decoded,
     while no buffer is handed back. */
  CHECK(out == NULL && r.damaged == 1 && r.output_bytes > 0 && r.output_bytes < n);

  /* With accept_damaged set, the same cut stream yields MARBEX_OK and the partial output, and only
     r.damaged tells the caller that data is missing. */
  o.accept_damaged = 1;
  CHECK(marbex_decompress_buffer(packed, cut, &out, &size, &o, &r) == MARBEX_OK);
  CHECK(r.damaged == 1 && size == r.output_bytes && size < n);
  /* what was decoded before the cut is the input's beginning */
  CHECK(size > 0 && memcmp(out, text, size / 2) == 0);
  marbex_free(out);

  /* a valid header followed by FF FF FF ends before any symbol */
  static const unsigned char no_symbol[] = {0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF};
  /* This succeeds because o still has accept_damaged set from above. */
  CHECK(marbex_decompress_buffer(no_symbol, sizeof no_symbol, &out, &size, &o, &r) == MARBEX_OK);
  CHECK(size == 0 && r.damaged == 1 && r.input_bytes == 12);
  marbex_free(out);
  marbex_free(packed);
  free(text);
}

/* Files written by the C interface are the program's files, byte for byte. */
static void files_against_program(const char* dir) {
  char in[1024], lib_out[1024], cli_out[1024], back[1024], command[4096];
  snprintf(in, sizeof in, "%s/input.txt", dir);
  snprintf(lib_out, sizeof lib_out, "%s/lib.mbx", dir);
  snprintf(cli_out, sizeof cli_out, "%s/cli.mbx", dir);
  snprintf(back, sizeof back, "%s/back.txt", dir);
  const size_t n = 40000;
  unsigned char* text = make_text(n);
  CHECK(write_file(in, text, n));

  static const int settings[][2] = {{3, 0}, {2, 1}, {1, 0}, {0, 0}};
  for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
    marbex_options o;
    marbex_default_options(&o);
    o.speed_mode = settings[i][0];
    o.memory_class = settings[i][1];
    marbex_result r;
    CHECK(marbex_compress_file(in, lib_out, &o, &r) == MARBEX_OK);
    snprintf(command, sizeof command, "'%s' -s%d -m%d '%s' '%s' > /dev/null", MARBEX_BINARY, settings[i][0],
             settings[i][1], in, cli_out);
    CHECK(system(command) == 0);
    size_t a = 0, b = 0;
    unsigned char* x = read_file(lib_out, &a);
    unsigned char* y = read_file(cli_out, &b);
    CHECK(x && y && a == b && memcmp(x, y, a) == 0);
    CHECK(r.input_bytes == n && r.output_bytes == a);
    free(x);
    free(y);

    CHECK(marbex_decompress_file(cli_out, back, NULL, &r) == MARBEX_OK);
    unsigned char* z = read_file(back, &a);
    CHECK(z && a == n && memcmp(z, text, n) == 0);
    free(z);
  }

  char missing[1024];
  snprintf(missing, sizeof missing, "%s/missing", dir);
  CHECK(marbex_compress_file(missing, lib_out, NULL, NULL) == MARBEX_ERROR_INPUT);
  CHECK(marbex_decompress_file(missing, back, NULL, NULL) == MARBEX_ERROR_INPUT);
  CHECK(marbex_decompress_file(in, back, NULL, NULL) == MARBEX_ERROR_FORMAT);
  /* the same file on both sides is refused before it is truncated */
  CHECK(marbex_compress_file(in, in, NULL, NULL) == MARBEX_ERROR_OUTPUT);
  size_t kept = 0;
  unsigned char* k = read_file(in, &kept);
  CHECK(kept == n);
  free(k);
  free(text);
}

/* Reached through the user pointer of the options; it must outlive the compression call that
   reports into it. */
struct progress_log {
  int calls;
  uint64_t last_in, last_out;
};

static int on_progress(void* user, uint64_t in, uint64_t out) {
  struct progress_log* log = user;
  ++log->calls;
  log->last_in = in;
  log->last_out = out;
  return 0;
}

/* One call per 65536 bytes read. */
static void progress(void) {
  const size_t n = 2 * 65536 + 100;
  unsigned char* text = make_text(n);
  struct progress_log log = {0, 0, 0};
  marbex_options o;
  marbex_default_options(&o);
  o.speed_mode = 2;
  o.progress = on_progress;
  o.user = &log;
  void* out = NULL;
  size_t size = 0;
  CHECK(marbex_compress_buffer(text, n, &out, &size, &o, NULL) == MARBEX_OK);
  /* n is 131172, two full blocks of 65536 and 100 bytes over. The remainder triggers no call, so
     the last report shows 131072 and not the total, and its output count may be below the final
     size. */
  CHECK(log.calls == 2 && log.last_in == 2 * 65536 && log.last_out > 12 && log.last_out <= size);
  marbex_free(out);
  free(text);
}

/* The options carry their size: a struct from an older header (smaller)
 * is read as far as it goes, the fields beyond it at their defaults; one
 * from a newer header is read as far as this library knows it, provided the
 * fields it does not know are unset. */
static void sized_options(void) {
  struct {
    marbex_options known;
    unsigned char later[16];
  } newer;
  memset(&newer, 0, sizeof newer);
  marbex_default_options(&newer.known);
  CHECK(newer.known.struct_size == sizeof(marbex_options));
  newer.known.struct_size = sizeof newer;
  newer.known.speed_mode = 2;
  void* out = NULL;
  size_t size = 0;
  CHECK(marbex_compress_buffer("AB", 2, &out, &size, &newer.known, NULL) == MARBEX_OK);
  CHECK(size == 13 && ((unsigned char*)out)[3] == 2);
  marbex_free(out);
  newer.later[5] = 1;
  CHECK(marbex_compress_buffer("AB", 2, &out, &size, &newer.known, NULL) == MARBEX_ERROR_ARGUMENT);
  CHECK(out == NULL);

  /* Older structs: what lies beyond struct_size is not read, whatever it
   * holds (header bytes 3, 4 and 8: model level, memory class, hit cache). */
  static const struct {
    size_t struct_size;
    int level, memory_class, hit_cache;
  } older[] = {{sizeof(size_t), 2, 0, 1},
               {offsetof(marbex_options, memory_class), 2, 0, 0},
               {offsetof(marbex_options, concatenated), 2, 1, 0}};
  marbex_options o;
  for (size_t i = 0; i < sizeof older / sizeof older[0]; ++i) {
    marbex_default_options(&o);
    o.speed_mode = 2;
    o.memory_class = 1;
    o.progress_interval = 0; /* invalid, but beyond every one of these sizes */
    o.struct_size = older[i].struct_size;
    if (older[i].struct_size > offsetof(marbex_options, progress_interval)) o.progress_interval = 65536;
    CHECK(marbex_compress_buffer("AB", 2, &out, &size, &o, NULL) == MARBEX_OK);
    CHECK(size == 13 && ((unsigned char*)out)[3] == older[i].level &&
          ((unsigned char*)out)[4] == older[i].memory_class && ((unsigned char*)out)[8] == older[i].hit_cache);
    marbex_free(out);
  }
  /* A size that does not even cover itself, or an absurd one, is options
   * never initialised. */
  memset(&o, 0, sizeof o);
  CHECK(marbex_compress_buffer("AB", 2, &out, &size, &o, NULL) == MARBEX_ERROR_ARGUMENT);
  o.struct_size = (size_t)1 << 40;
  CHECK(marbex_compress_buffer("AB", 2, &out, &size, &o, NULL) == MARBEX_ERROR_ARGUMENT);

  static const struct {
    int threads;
    uint64_t interval;
    int status;
  } fields[] = {
      {0, 1, MARBEX_OK}, {8, 65536, MARBEX_OK}, {-1, 65536, MARBEX_ERROR_ARGUMENT}, {0, 0, MARBEX_ERROR_ARGUMENT}};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    marbex_default_options(&o);
    o.threads = fields[i].threads;
    o.progress_interval = fields[i].interval;
    CHECK(marbex_compress_buffer("AB", 2, &out, &size, &o, NULL) == fields[i].status);
    marbex_free(out);
  }
}

static int stop_at_second(void* user, uint64_t in, uint64_t out) {
  (void)in;
  (void)out;
  return ++*(int*)user >= 2;
}

/* A progress callback that returns nonzero cancels, with its own code. */
static void cancellation(void) {
  const size_t n = 4 * 65536;
  unsigned char* text = make_text(n);
  int calls = 0;
  marbex_options o;
  marbex_default_options(&o);
  o.speed_mode = 2;
  o.progress = stop_at_second;
  o.user = &calls;
  void* out = (void*)1;
  size_t size = 0;
  CHECK(marbex_compress_buffer(text, n, &out, &size, &o, NULL) == MARBEX_ERROR_CANCELLED);
  CHECK(calls == 2 && out == NULL);
  CHECK(strcmp(marbex_error_message(MARBEX_ERROR_CANCELLED), "cancelled.") == 0);
  free(text);
}

static void version(void) {
  char expected[32];
  snprintf(expected, sizeof expected, "%d.%d.%d", MARBEX_VERSION_MAJOR, MARBEX_VERSION_MINOR, MARBEX_VERSION_PATCH);
  CHECK(strcmp(marbex_version(), expected) == 0);
  CHECK(marbex_version_number() == MARBEX_VERSION_NUMBER);
  CHECK(MARBEX_VERSION_NUMBER == MARBEX_VERSION_MAJOR * 1000000L + MARBEX_VERSION_MINOR * 1000L + MARBEX_VERSION_PATCH);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: c_api_test WORKDIR\n");
    return 2;
  }
  if (mkdir(argv[1], 0700) != 0 && errno != EEXIST) {
    perror(argv[1]);
    return 2;
  }
  version();
  round_trips();
  smallest_streams();
  refusals();
  damaged_streams();
  files_against_program(argv[1]);
  progress();
  sized_options();
  cancellation();
  if (failures)
    fprintf(stderr, "%d check(s) failed\n", failures);
  else
    printf("all checks passed\n");
  return failures ? 1 : 0;
}
