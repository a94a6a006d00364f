// A window of another program that holds the focus and, for each line on
// stdin, asks the compositor for an xdg-activation token (as a launcher or a
// panel does) and prints it.
#include <gtk/gtk.h>
#include <stdio.h>

static GtkWidget *win;

static gboolean on_line(GIOChannel *ch, GIOCondition cond, gpointer data) {
  gchar *line = NULL;
  if (g_io_channel_read_line(ch, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  g_free(line);
  GdkAppLaunchContext *ctx = gdk_display_get_app_launch_context(gtk_widget_get_display(win));
  GAppInfo *info = g_app_info_create_from_commandline("true", "helper", G_APP_INFO_CREATE_NONE, NULL);
  char *id = g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(ctx), info, NULL);
  printf("%s\n", id ? id : "");
  fflush(stdout);
  g_free(id);
  g_object_unref(info);
  g_object_unref(ctx);
  return TRUE;
}

static gboolean on_focus(GtkWidget *w, GdkEvent *e, gpointer d) {
  fprintf(stderr, "focus-in\n");
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Ayudante");
  gtk_window_set_default_size(GTK_WINDOW(win), 300, 200);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), NULL);
  gtk_widget_show_all(win);
  GIOChannel *ch = g_io_channel_unix_new(0);
  g_io_add_watch(ch, G_IO_IN | G_IO_HUP, on_line, NULL);
  gtk_main();
  return 0;
}
