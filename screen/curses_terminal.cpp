// Placeholder until the curses mirror lands.
