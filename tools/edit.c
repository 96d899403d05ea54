/* dendrel edit: change a document in place of its own bytes, in the habits
 * of xmlstarlet ed: every byte that no action touches stays as it was. */
#include <stdio.h>
#include <string.h>

#include "tool.h"

/* Changes a document by reading it whole into a tree, applying a list of actions to the tree and
   writing it back. tool_edit() collects and checks all arguments before it opens the document, so
   a usage error there costs no reading. It then passes the actions one by one to run_action(),
   which selects afresh in the tree as the earlier actions left it and returns a count of changes.
   A count of zero or less ends the run before write_result(), so a partly edited document is not
   written. */
typedef enum { EDIT_UPDATE, EDIT_DELETE, EDIT_RENAME, EDIT_APPEND, EDIT_ATTRIBUTE } EditKind;

/* One action from the command line; its strings point into argv and are not freed. The kind
   decides which fields are set: --delete leaves name and value null, --update sets only value,
   --rename only name, and --attribute both. */
typedef struct {
  EditKind kind;
  const char *path;
  const char *name;  /* the new name, or the new child's, or the attribute's */
  const char *value; /* the new text or value; may be null for --append */
} EditAction;

typedef struct {
  const char *option;
  EditKind kind;
  int arguments; /* after PATH; --append takes one or two */
} EditSpelling;

/* One row for each EditKind. A new action also needs a case in run_action(), its arguments in the
   usage message and in the filling of EditAction in tool_edit(), and its lines in edit_help. */
static const EditSpelling spellings[] = {
    {"--update", EDIT_UPDATE, 1},    {"--delete", EDIT_DELETE, 0},
    {"--rename", EDIT_RENAME, 1},    {"--append", EDIT_APPEND, 1},
    {"--attribute", EDIT_ATTRIBUTE, 2},
};

/* The arguments are parsed in tool_edit() itself and not by tool_parse_options(), so this text has
   to be kept in step with that loop by hand. */
static const char edit_help[] =
    "Usage:\n"
    "  dendrel edit [-i | -o OUT] [--no-ns] FILE ACTION...\n"
    "\n"
    "Edit a document and write it back with every byte that no action touches as it\n"
    "was: comments, the DOCTYPE, white space, quotes and attribute order stay.\n"
    "Actions run in order, each on the result of the one before. PATH is a path\n"
    "expression (see 'dendrel select --help'); ending in /@NAME it selects that\n"
    "attribute of each element selected.\n"
    "\n"
    "Actions:\n"
    "  --update PATH VALUE        Set the text of each element, or the value of each\n"
    "                             attribute\n"
    "  --delete PATH              Remove each element (with its subtree) or attribute\n"
    "  --rename PATH NAME         Rename each element or attribute\n"
    "  --append PATH NAME [TEXT]  Add a new last child NAME to each element\n"
    "  --attribute PATH NAME VALUE  Set attribute NAME on each element, in its place\n"
    "                             when it is there\n"
    "\n"
    "Options:\n"
    "  -i, --in-place             Replace FILE atomically, keeping its mode\n"
    "  -o, --output OUT           Replace OUT atomically instead of writing to\n"
    "                             standard output\n"
    "  --no-ns                    Read without namespace processing (names keep\n"
    "                             their prefixes)\n"
    "  --version                  Show the version and exit\n"
    "\n"
    "Exit status: 0 when every action selected something, 1 when one selected\n"
    "nothing (nothing is written), 2 for a usage, input or output error.\n";

/* Matches the whole argument only, so there is no --update=PATH form. Null sends tool_edit() on to
   its options and FILE. */
static const EditSpelling *spelling_of(const char *argument) {
  for (gsize i = 0; i < G_N_ELEMENTS(spellings); ++i)
    if (strcmp(spellings[i].option, argument) == 0) return &spellings[i];
  return NULL;
}

/* "PATH/@NAME": the element path and the attribute's name; null name for
 * an element path. The path is a new string. */
static char *split_attribute(const char *path, const char **attribute) {
  const char *at = g_strrstr(path, "/@");
  *attribute = NULL;
  /* The last /@ splits the path only when no / or ] follows it: //item/@id gives //item and id,
     while //item[part/@id] stays whole because its /@ is inside a predicate. */
  if (!at || strchr(at + 2, '/') || strchr(at + 2, ']')) return g_strdup(path);
  *attribute = at + 2;
  /* With nothing in front, as in /@id, the element path becomes . instead of an empty string. */
  if (at == path) return g_strdup(".");
  return g_strndup(path, (gsize)(at - path));
}

/* Stored names in namespace mode: xml:NAME is in the XML namespace. */
static char *stored_attribute(const char *name, gboolean no_ns) {
  /* xml:lang becomes the namespace, a * and lang, as name + 4 drops the prefix. Other names are
     copied as they are, so an attribute in another namespace has to be given as URI*local. */
  if (!no_ns && g_str_has_prefix(name, "xml:"))
    return g_strconcat("http://www.w3.org/XML/1998/namespace*", name + 4, NULL);
  return g_strdup(name);
}

/* Changes the name inside the list entry that holds it, so the attribute keeps its value and its
   place among the others. */
static gboolean rename_attribute(DendrelNode *node, const char *from, const char *to) {
  for (GList *link = node->attributes; link; link = link->next) {
    DendrelAttribute *attribute = link->data;
    if (strcmp(attribute->name, from) != 0) continue;
    dendrel_remove_attribute(node, to);
    char *name = g_strdup(to);
    g_free(attribute->name);
    attribute->name = name;
    return TRUE;
  }
  return FALSE;
}

/* Runs one action; returns how many nodes or attributes it changed, or -1
 * with the error reported. */
static int run_action(DendrelNode *root, const EditAction *action, gboolean no_ns) {
  const char *attribute_name = NULL;
  char *path = split_attribute(action->path, &attribute_name);
  GError *error = NULL;
  GList *selected = dendrel_select(root, path, &error);
  /* attribute_name points into action->path and not into this copy, so it outlives the copy. */
  g_free(path);
  /* An empty selection is a valid result and a null list, so failure is told by error alone. */
  if (error) {
    tool_usage_error("%s: %s", action->path, error->message);
    g_error_free(error);
    return -1;
  }
  char *attribute = attribute_name ? stored_attribute(attribute_name, no_ns) : NULL;
  int changed = 0;
  for (GList *link = selected; link; link = link->next) {
    DendrelNode *node = link->data;
    /* Update, delete and rename act on the attribute when the path names one. The other two kinds
       work on the elements and go on to the switch. */
    if (attribute && action->kind != EDIT_APPEND && action->kind != EDIT_ATTRIBUTE) {
      /* Elements without the attribute are not counted: if two of three selected elements have it
         the result is 2, and if none has it the action counts as having selected nothing. */
      if (!dendrel_get_attribute(node, attribute)) continue;
      if (action->kind == EDIT_UPDATE) dendrel_set_attribute(node, attribute, action->value);
      if (action->kind == EDIT_DELETE) dendrel_remove_attribute(node, attribute);
      if (action->kind == EDIT_RENAME) {
        /* The new name needs the stored form too, so that a rename from lang to xml:lang ends up
           in the XML namespace. */
        char *to = stored_attribute(action->name, no_ns);
        rename_attribute(node, attribute, to);
        g_free(to);
      }
      ++changed;
      continue;
    }
    switch (action->kind) {
      case EDIT_UPDATE:
        dendrel_set_text(node, action->value);
        break;
      case EDIT_DELETE:
        /* The written document needs its root. Returning -1 also keeps the changes made so far
           from being written. */
        if (!node->parent) {
          fprintf(stderr, "dendrel edit: %s: cannot delete the root element\n", action->path);
          g_list_free(selected);
          g_free(attribute);
          return -1;
        }
        dendrel_remove_node(node);
        break;
      case EDIT_RENAME:
        dendrel_set_name(node, action->name);
        break;
      case EDIT_APPEND: {
        DendrelNode *child = dendrel_create_node();
        dendrel_set_name(child, action->name);
        /* A new element in the namespace of its parent, as a prefix-free
         * name in the document would be only under a default declaration. */
        if (!no_ns && node->namespace_uri && !strchr(action->name, ':'))
          dendrel_set_namespace(child, node->namespace_uri);
        /* Without TEXT the value is null and the child gets no text. */
        if (action->value) dendrel_set_text(child, action->value);
        dendrel_add_child(node, child);
        break;
      }
      case EDIT_ATTRIBUTE: {
        char *name = stored_attribute(action->name, no_ns);
        dendrel_set_attribute(node, name, action->value);
        g_free(name);
        break;
      }
    }
    /* Counts nodes handled, whether or not the new value differs from the old one. */
    ++changed;
  }
  g_list_free(selected);
  g_free(attribute);
  return changed;
}

/* A null output or - means standard output. Errors set by the library are reported at the end of
   the function, those of standard output by tool_finish_output(). */
static int write_result(DendrelNode *root, const char *output) {
  GError *error = NULL;
  if (output && strcmp(output, "-") != 0) {
    if (dendrel_write_file(root, output, DENDREL_WRITE_FAITHFUL, 2, &error)) return TOOL_EXIT_OK;
  } else {
    gsize length = 0;
    char *text = dendrel_write_string(root, DENDREL_WRITE_FAITHFUL, 2, &length, &error);
    if (text) {
      /* The result is not needed here: a failed write marks the stream, and tool_finish_output()
         tests for that mark. */
      fwrite(text, 1, length, stdout);
      g_free(text);
      return tool_finish_output(TOOL_EXIT_OK);
    }
  }
  fprintf(stderr, "dendrel edit: %s\n", error->message);
  g_error_free(error);
  return TOOL_EXIT_TROUBLE;
}

int tool_edit(int argc, char **argv) {
  gboolean in_place = FALSE, no_ns = FALSE;
  const char *output = NULL, *file = NULL;
  GArray *actions = g_array_new(FALSE, FALSE, sizeof(EditAction));
  int status = TOOL_EXIT_OK;
  for (int i = 1; i < argc && status == TOOL_EXIT_OK; ++i) {
    const char *argument = argv[i];
    const EditSpelling *spelling = spelling_of(argument);
    if (spelling) {
      /* Options may come before FILE, actions may not. */
      if (!file) {
        status = tool_usage_error("%s before FILE", argument);
        break;
      }
      int needed = 1 + spelling->arguments;
      /* The last argument needed is at i + needed. For --update at index 2 that is 4, so argc must
         be at least 5. */
      if (i + needed >= argc) {
        status = tool_usage_error("%s takes %s", argument,
                                  spelling->kind == EDIT_DELETE      ? "PATH"
                                  : spelling->kind == EDIT_UPDATE    ? "PATH VALUE"
                                  : spelling->kind == EDIT_RENAME    ? "PATH NAME"
                                  : spelling->kind == EDIT_APPEND    ? "PATH NAME [TEXT]"
                                                                     : "PATH NAME VALUE");
        break;
      }
      EditAction action = {spelling->kind, argv[i + 1], NULL, NULL};
      if (spelling->kind == EDIT_UPDATE) action.value = argv[i + 2];
      if (spelling->kind == EDIT_RENAME || spelling->kind == EDIT_APPEND ||
          spelling->kind == EDIT_ATTRIBUTE)
        action.name = argv[i + 2];
      if (spelling->kind == EDIT_ATTRIBUTE) action.value = argv[i + 3];
      /* Moves to the action's last argument, and the loop's own ++i steps past it: --attribute at
         index 2 takes 3, 4 and 5. */
      i += needed;
      /* TEXT is optional, so the next argument decides: one that starts with two dashes is left
         for the next round, and any other is taken as TEXT. */
      if (spelling->kind == EDIT_APPEND && i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0)
        action.value = argv[++i];
      g_array_append_val(actions, action);
    } else if (strcmp(argument, "-i") == 0 || strcmp(argument, "--in-place") == 0) {
      in_place = TRUE;
    } else if (strcmp(argument, "-o") == 0 || strcmp(argument, "--output") == 0) {
      if (i + 1 >= argc) status = tool_usage_error("%s takes OUT", argument);
      else output = argv[++i];
    } else if (g_str_has_prefix(argument, "--output=")) {
      output = argument + strlen("--output=");
    } else if (strcmp(argument, "--no-ns") == 0) {
      /* Holds for the whole run wherever it stands, since no action runs until all arguments are
         read. */
      no_ns = TRUE;
    } else if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
      fputs(edit_help, stdout);
      /* Help and version end the command at once and leave later arguments unread; the array is
         freed here because the common exit is not reached. */
      g_array_free(actions, TRUE);
      return tool_finish_output(TOOL_EXIT_OK);
    } else if (strcmp(argument, "--version") == 0) {
      tool_print_version();
      g_array_free(actions, TRUE);
      return tool_finish_output(TOOL_EXIT_OK);
    } else if (argument[0] == '-' && argument[1] && !file) {
      status = tool_usage_error("unknown option %s", argument);
    } else if (!file) {
      file = argument;
    } else {
      status = tool_usage_error("unexpected argument '%s'", argument);
    }
  }
  /* Each check runs only while status is still good, so one message at most is printed. This one
     comes first because the test of -i below compares file, which must not be null. */
  if (status == TOOL_EXIT_OK && !file) status = tool_usage_error("no FILE given");
  if (status == TOOL_EXIT_OK && !actions->len) status = tool_usage_error("no action given");
  if (status == TOOL_EXIT_OK && in_place && output)
    status = tool_usage_error("-i and -o exclude each other");
  if (status == TOOL_EXIT_OK && in_place && strcmp(file, "-") == 0)
    status = tool_usage_error("-i needs a FILE, not standard input");
  if (status != TOOL_EXIT_OK) {
    g_array_free(actions, TRUE);
    return status;
  }
  /* Reading faithfully goes with DENDREL_WRITE_FAITHFUL in write_result(); the two belong together
     if untouched bytes are to stay. */
  DendrelParseFlags flags = tool_reading_flags(no_ns, FALSE) | DENDREL_PARSE_FAITHFUL;
  DendrelNode *root = tool_read_or_report(file, flags, NULL, &status);
  if (!root) {
    g_array_free(actions, TRUE);
    /* A document that cannot be read is an input error here. */
    return TOOL_EXIT_TROUBLE;
  }
  for (guint i = 0; i < actions->len && status == TOOL_EXIT_OK; ++i) {
    const EditAction *action = &g_array_index(actions, EditAction, i);
    int changed = run_action(root, action, no_ns);
    /* run_action() has reported a negative result itself; zero is reported here and gets the
       separate exit status that the help describes. */
    if (changed < 0) {
      status = TOOL_EXIT_TROUBLE;
    } else if (changed == 0) {
      fprintf(stderr, "dendrel edit: %s selected nothing; nothing written\n", action->path);
      status = TOOL_EXIT_REJECTED;
    }
  }
  /* Reached with a good status only after all actions have changed something. Until now the input
     has only been read, so a failed run with -i leaves FILE as it was. */
  if (status == TOOL_EXIT_OK) status = write_result(root, in_place ? file : output);
  dendrel_free_tree(root);
  g_array_free(actions, TRUE);
  return status;
}
