/* The yardstick for `ovtool mime FILE...` as a whole process: a GMime
   program that parses each message, decodes its leaves and prints its
   content type, decoded size and headers (start-up on a tiny mail, and whole
   runs over the shared workloads). */
#include <gmime/gmime.h>
#include <fcntl.h>
#include <stdio.h>

/* Decodes every leaf (transfer encoding undone) as `ovtool mime` does to
   report each content's size; answers the decoded bytes. */
static size_t decode_leaves(GMimeObject *obj) {
  size_t n = 0;
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart *mp = GMIME_MULTIPART(obj);
    for (int i = 0; i < g_mime_multipart_get_count(mp); i++) n += decode_leaves(g_mime_multipart_get_part(mp, i));
  } else if (GMIME_IS_MESSAGE_PART(obj)) {
    GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    if (inner && g_mime_message_get_mime_part(inner)) n += decode_leaves(g_mime_message_get_mime_part(inner));
  } else if (GMIME_IS_PART(obj)) {
    GMimeDataWrapper *w = g_mime_part_get_content(GMIME_PART(obj));
    if (w) {
      GMimeStream *out = g_mime_stream_mem_new();
      g_mime_data_wrapper_write_to_stream(w, out);
      n += (size_t)g_mime_stream_length(out);
      g_object_unref(out);
    }
  }
  return n;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  g_mime_init();
  int status = 0;
  for (int f = 1; f < argc; f++) {
    GMimeStream *stream = g_mime_stream_fs_open(argv[f], O_RDONLY, 0644, NULL);
    if (!stream) {
      status = 1;
      continue;
    }
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, NULL);
    if (message) {
      GMimeObject *body = g_mime_message_get_mime_part(message);
      char *type = body ? g_mime_content_type_get_mime_type(g_mime_object_get_content_type(body)) : NULL;
      printf("%s: message %s, %zu bytes decoded\n", argv[f], type ? type : "text/plain", body ? decode_leaves(body) : 0);
      g_free(type);
      GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
      for (int i = 0; i < g_mime_header_list_get_count(headers); i++) {
        GMimeHeader *h = g_mime_header_list_get_header_at(headers, i);
        printf("  %s: %s\n", g_mime_header_get_name(h), g_mime_header_get_value(h));
      }
      g_object_unref(message);
    } else {
      status = 1;
    }
    g_object_unref(parser);
    g_object_unref(stream);
  }
  g_mime_shutdown();
  return status;
}
