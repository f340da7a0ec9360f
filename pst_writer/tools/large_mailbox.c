/* large_mailbox <path> <gibibytes>: writes a mailbox of at least that many
 * GiB through the exported C interface (mails with 1 MiB attachments spread
 * over ten folders, small mails between them, a few events) and prints what
 * it wrote as "messages attachments events seconds" on one line. */
#include <folderwell/pstw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static void fill(unsigned char* out, size_t size, uint32_t seed) {
  uint32_t x = seed * 2654435761U + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = (unsigned char)x;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: large_mailbox <path> <gibibytes>\n");
    return 2;
  }
  const uint64_t target = (uint64_t)(atof(argv[2]) * 1024.0 * 1024.0 * 1024.0);
  const size_t attachmentSize = 1024 * 1024;
  unsigned char* data = malloc(attachmentSize + 4096);
  if (data == NULL) return 1;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pstw_writer writer = pstw_create_writer(argv[1]);
  if (writer == NULL) {
    fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  uint64_t messages = 0, attachments = 0, events = 0, bytes = 0;
  char folder[32], subject[64], name[64], body[128];
  int ok = 1;
  while (ok && bytes < target) {
    const uint64_t i = messages;
    snprintf(folder, sizeof folder, "Folder %u", (unsigned)(i % 10));
    snprintf(subject, sizeof subject, "[L%llu] large mailbox item", (unsigned long long)i);
    snprintf(body, sizeof body, "Body of item %llu.", (unsigned long long)i);
    pstw_message m = pstw_create_message();
    pstw_message_set_subject(m, subject);
    pstw_message_set_body_plain(m, body);
    pstw_message_set_sender(m, "Large Sender", "large@example.com");
    pstw_message_set_time(m, 1600000000 + (int64_t)i * 60);
    pstw_message_add_recipient(m, "Rcpt", "rcpt@example.com", 1);
    if (i % 5 != 4) {
      const size_t size = attachmentSize + (size_t)(i % 4096);
      fill(data, 4096, (uint32_t)i); /* a distinct head; the rest as filled before */
      if (i == 0) fill(data, attachmentSize + 4096, 7);
      snprintf(name, sizeof name, "part%llu.bin", (unsigned long long)i);
      pstw_message_add_attachment(m, name, data, size);
      bytes += size;
      ++attachments;
    }
    ok = pstw_writer_add_message(writer, folder, m) != 0;
    pstw_destroy_message(m);
    ++messages;
  }
  for (int e = 0; ok && e < 20; ++e) {
    pstw_event ev = pstw_create_event();
    snprintf(subject, sizeof subject, "[E%d] large mailbox event", e);
    pstw_event_set_subject(ev, subject);
    pstw_event_set_start_time(ev, 1700000000 + (int64_t)e * 86400);
    pstw_event_set_end_time(ev, 1700000000 + (int64_t)e * 86400 + 3600);
    ok = pstw_writer_add_event(writer, "Calendar", ev) != 0;
    pstw_destroy_event(ev);
    ++events;
  }
  ok = pstw_close(writer) == 1 && ok;
  pstw_destroy_writer(writer);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  free(data);
  printf("%llu %llu %llu %.2f\n", (unsigned long long)messages, (unsigned long long)attachments,
         (unsigned long long)events,
         (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return ok ? 0 : 1;
}
