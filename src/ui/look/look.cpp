// The look library's first unit; its modules (theme, fonts, icons, widgets) sit beside it.
