# bash completion for velora-cli
_velora_cli() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -a | --audio)
      mapfile -t COMPREPLY < <(compgen -W 'keep-pitch follow-speed remove' -- "$cur")
      return ;;
    -o | --output-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
    -p | --preset)
      local IFS=$'\n'
      mapfile -t COMPREPLY < <(compgen -W "$(velora-cli --list-presets --json 2>/dev/null |
        sed -n 's/.*"name":"\([^"]*\)".*/\1/p')" -- "$cur")
      return ;;
    -s | --speed | -j | --jobs)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--speed --preset --audio --smooth --lossless --output-dir
      --use-export-folder --jobs --recursive --dry-run --json --quiet --verbose --list-presets
      --version --help' -- "$cur")
    return
  fi
  # Folders and the videos Velora takes.
  mapfile -t COMPREPLY < <(compgen -o plusdirs -f -X '!*.@(mp4|m4v|mov|mkv|webm|avi|MP4|M4V|MOV|MKV|WEBM|AVI)' -- "$cur")
}
complete -o filenames -F _velora_cli velora-cli
