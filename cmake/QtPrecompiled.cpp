// The source of the carriers of the precompiled Qt header (see korvane_qt_pch).
int main() {
    return 0;
}
