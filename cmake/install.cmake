# Installation rules: filled in with the library's install layout.
