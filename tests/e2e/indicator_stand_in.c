/* Stands in for the indicator library, with a constructor that fails, so a
 * test can make the shell's setup step fail from outside the program. */
void* app_indicator_new(const char* id, const char* icon_name, int category) {
  (void)id;
  (void)icon_name;
  (void)category;
  return 0;
}

void app_indicator_set_status(void* indicator, int status) {
  (void)indicator;
  (void)status;
}

void app_indicator_set_menu(void* indicator, void* menu) {
  (void)indicator;
  (void)menu;
}
