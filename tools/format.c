/* dendrel format: write a document back in the library's layout. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "tool.h"

/* Reads one document, works out what its tree and the output would not keep, says so on standard
   error, and writes the document out again in a fixed layout. tool_format fills a FormatOptions
   from the command line, and the helpers then only read it. run_format holds the order that
   matters: load, settle the losses, perhaps refuse, and only then write, since the output may
   replace the input. Entity references are judged by a trial write that is parsed again, made with
   the same flags and indentation as the real one. */
typedef struct {
  gboolean no_ns;
  /* Null or "-" means standard output. Option parsing allocates the string and tool_format frees
     it. */
  char *output;
  /* Checked to be 0 to 16 before use, and passed over when tab is set: the writer is then given -1
     in its place. */
  int indent;
  gboolean tab;
  gboolean compact;
  gboolean self_close;
  gboolean declaration;
  /* Lifts only the refusal to replace the input. The line saying what was not kept is still
     printed. */
  gboolean lossy;
} FormatOptions;

/* The singular wording brings its own article and the plural gets the number in front: 1 gives "a
   comment", 9 gives "9 comments", and 0 adds nothing, not even a separator. */
static void append_count(GString *list, guint64 count, const char *one, const char *many) {
  if (!count) return;
  if (list->len) g_string_append(list, ", ");
  if (count == 1)
    g_string_append(list, one);
  else
    g_string_append_printf(list, "%" G_GUINT64_FORMAT " %s", count, many);
}

/* "9 comments, a DOCTYPE", or null when the tree keeps everything. A tree
 * that keeps its source (faithful) keeps comments, processing
 * instructions, the DOCTYPE and where text stands: the writer puts them
 * back. */
static char *describe_losses(const DendrelLosses *losses, gboolean faithful) {
  GString *list = g_string_new(NULL);
  if (faithful) {
    append_count(list, losses->unexpanded_entities, "an unexpanded entity reference",
                 "unexpanded entity references");
    /* An empty list frees its buffer too and gives null, which run_format takes as "nothing lost".
       Otherwise the text is handed to the caller, who frees it with g_free. */
    return g_string_free(list, list->len == 0);
  }
  append_count(list, losses->comments, "a comment", "comments");
  append_count(list, losses->processing_instructions, "a processing instruction",
               "processing instructions");
  append_count(list, losses->doctypes, "a DOCTYPE", "DOCTYPEs");
  /* Spelled out here because the number stands inside the phrase, which append_count cannot do: 1
     ends in "in 1 element", 3 in "in 3 elements". */
  if (losses->misplaced_text) {
    if (list->len) g_string_append(list, ", ");
    g_string_append_printf(list, "the place of text after child elements in %" G_GUINT64_FORMAT
                           " element%s", losses->misplaced_text,
                           losses->misplaced_text == 1 ? "" : "s");
  }
  append_count(list, losses->unexpanded_entities, "an unexpanded entity reference",
               "unexpanded entity references");
  return g_string_free(list, list->len == 0);
}

/* -o naming the input itself: same device and inode, links and all. */
static gboolean is_same_file(const char *input, const char *output) {
  if (strcmp(input, "-") == 0 || !output || strcmp(output, "-") == 0) return FALSE;
  struct stat in, out;
  /* An output that does not exist yet fails stat and so counts as a different file, leaving
     nothing to refuse. stat follows symbolic links, so a link to the input is recognised as the
     input. */
  if (stat(input, &in) != 0 || stat(output, &out) != 0) return FALSE;
  return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

/* Used for both the trial write and the real one. The two must agree, or the references counted in
   the trial would say nothing about the final output. */
static DendrelWriteFlags writing_flags(DendrelNode *root, const FormatOptions *options) {
  /* The tree was read in whole text runs: references read back whole. */
  DendrelWriteFlags flags = DENDREL_WRITE_TEXT_RUNS;
  if (options->compact) flags |= DENDREL_WRITE_COMPACT;
  if (options->self_close) flags |= DENDREL_WRITE_SELF_CLOSE;
  /* A document's own declaration stays, naming the encoding written. */
  char *declared = dendrel_get_declaration(root);
  if (options->declaration || declared) flags |= DENDREL_WRITE_DECLARATION;
  g_free(declared);
  return flags;
}

/* The references to entities left out that the output still holds: a tree
 * read faithfully writes an element whose content it keeps from its source,
 * references and all. Read back from the output itself, as a reader of it
 * will; 0 when it cannot be written. */
static guint64 references_written(DendrelNode *root, const FormatOptions *options,
                                  DendrelParseFlags reading) {
  gsize length = 0;
  char *text = dendrel_write_string(root, writing_flags(root, options),
                                    options->tab ? -1 : options->indent, &length, NULL);
  /* Zero is the cautious answer: run_format clears the loss only when the count reaches the number
     lost, so a failed trial leaves the references reported. */
  if (!text) return 0;
  DendrelLosses losses;
  /* The faithful flag is taken out because this tree is freed at once and only its counts are
     wanted. The other reading flags stay as they were for the input. */
  DendrelNode *again = dendrel_parse_data_counted(text, (gssize)length,
                                                  reading & ~DENDREL_PARSE_FAITHFUL, &losses, NULL);
  g_free(text);
  if (!again) return 0;
  dendrel_free_tree(again);
  return losses.unexpanded_entities;
}

/* Each branch returns by itself on success. A failed write of either kind falls through to the
   shared report at the end, with error set. */
static int write_document(DendrelNode *root, const FormatOptions *options) {
  DendrelWriteFlags flags = writing_flags(root, options);
  int indent = options->tab ? -1 : options->indent;
  GError *error = NULL;
  if (options->output && strcmp(options->output, "-") != 0) {
    if (dendrel_write_file(root, options->output, flags, indent, &error)) return TOOL_EXIT_OK;
  } else {
    gsize length = 0;
    char *text = dendrel_write_string(root, flags, indent, &length, &error);
    if (text) {
      fwrite(text, 1, length, stdout);
      g_free(text);
      return tool_finish_output(TOOL_EXIT_OK);
    }
  }
  int status = tool_report(error);
  g_error_free(error);
  return status;
}

static int run_format(const char *file, const FormatOptions *options) {
  DendrelLosses losses;
  DendrelParseFlags flags = tool_reading_flags(options->no_ns, FALSE) | DENDREL_PARSE_FAITHFUL;
  int status = TOOL_EXIT_OK;
  /* Without a tree there is nothing to free or write, and the exit status is the one the loader
     stored. */
  DendrelNode *root = tool_load_with_progress(file, flags, &losses, &status);
  if (!root) return status;
  /* A document too large for the source to be kept is read plainly. */
  gboolean faithful = dendrel_get_leading_text(root) != NULL;
  /* Only the references the output no longer holds are lost. */
  if (faithful && losses.unexpanded_entities &&
      references_written(root, options, flags) >= losses.unexpanded_entities)
    losses.unexpanded_entities = 0;
  /* The adjustment above is all or nothing. With 2 unexpanded references, finding 2 in the trial
     output sets the count to 0, while finding 1 leaves it at 2, not at the difference. */
  char *lost = describe_losses(&losses, faithful);
  if (lost) {
    fprintf(stderr, "%s: not kept: %s\n", tool_display_name(file), lost);
    /* Refused only when all three hold: something is lost, --lossy is absent, and the output is
       the input. Writing to another file or to standard output goes ahead after the warning. */
    if (!options->lossy && is_same_file(file, options->output)) {
      fprintf(stderr,
              "%s: not replaced: the output is the input itself and would lose what is not "
              "kept (--lossy writes it all the same)\n",
              tool_display_name(file));
      status = TOOL_EXIT_REJECTED;
    }
    g_free(lost);
  }
  /* A refusal has set the status by now, so the input is left untouched while the tree is still
     freed below. */
  if (status == TOOL_EXIT_OK) status = write_document(root, options);
  dendrel_free_tree(root);
  return status;
}

static const char format_summary[] =
    "Write a document (standard input by default) in the indented layout, checked to\n"
    "read back as the same tree. The document is read faithfully: its DOCTYPE,\n"
    "comments and processing instructions stay where they stand, and text stays as\n"
    "written (references, CDATA sections, white space) where it stands among child\n"
    "elements. Indentation is added only among child elements without text between\n"
    "them, never inside an element with such text or under xml:space=\"preserve\".\n"
    "A document's XML declaration is written as one naming UTF-8, the encoding of\n"
    "the output; --declaration adds one to a document without.\n"
    "\n"
    "When the document held more than the output keeps (a reference to an external\n"
    "entity, which is never loaded; or, for one whose source cannot be kept, as\n"
    "dendrel.h says under DENDREL_PARSE_FAITHFUL, what it lists under \"What a tree\n"
    "keeps\"), one line on standard error says what was not kept, and -o naming the\n"
    "input itself is refused (exit status 1) unless --lossy is given.";

int tool_format(int argc, char **argv) {
  /* The values follow the order of the fields in FormatOptions, so a field added in the middle
     must be added here as well. The 2 is the default indentation. */
  FormatOptions options = {FALSE, NULL, 2, FALSE, FALSE, FALSE, FALSE, FALSE};
  /* The entries hold the addresses of the local options, which is why the table is built on each
     call and not kept static. */
  const GOptionEntry entries[] = {
      {"no-ns", 0, 0, G_OPTION_ARG_NONE, &options.no_ns, "Read without namespace processing",
       NULL},
      {"output", 'o', 0, G_OPTION_ARG_FILENAME, &options.output,
       "Replace OUT atomically instead of writing to standard output", "OUT"},
      {"indent", 0, 0, G_OPTION_ARG_INT, &options.indent, "Indent by N spaces per level (0 to 16; 2)",
       "N"},
      {"tab", 0, 0, G_OPTION_ARG_NONE, &options.tab, "Indent by one tab per level", NULL},
      {"compact", 0, 0, G_OPTION_ARG_NONE, &options.compact,
       "No line feeds or indentation between tags", NULL},
      {"self-close", 0, 0, G_OPTION_ARG_NONE, &options.self_close,
       "Write an element without text and children as <name/>", NULL},
      {"declaration", 0, 0, G_OPTION_ARG_NONE, &options.declaration,
       "Begin with an XML declaration", NULL},
      {"lossy", 0, 0, G_OPTION_ARG_NONE, &options.lossy,
       "Replace the input itself even when its tree does not keep everything", NULL},
      TOOL_PROGRESS_ENTRIES,
      G_OPTION_ENTRY_NULL};
  /* Parsing takes the options out of argv. What stays is the command's name and at most one FILE,
     so argc is 1 for standard input and 2 for a named file. */
  ToolOptionsResult parsed =
      tool_parse_options("[FILE|-]", format_summary, entries, &argc, &argv);
  int status = TOOL_EXIT_OK;
  if (parsed != TOOL_OPTIONS_RUN)
    status = parsed == TOOL_OPTIONS_DONE ? TOOL_EXIT_OK : TOOL_EXIT_TROUBLE;
  else if (argc > 2)
    status = tool_usage_error("expected at most one FILE");
  else if (options.indent < 0 || options.indent > 16)
    status = tool_usage_error("--indent takes 0 to 16");
  else
    status = run_format(argc == 2 ? argv[1] : "-", &options);
  /* Reached on every outcome, failed parsing included. g_free accepts the null left when -o was
     not given. */
  g_free(options.output);
  return status;
}
