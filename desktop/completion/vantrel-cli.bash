# bash completion for vantrel-cli
_vantrel_cli() {
  local cur prev words cword
  _init_completion || return

  local commands="drives scan restore wipe dump-mft dump-sector"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      drives | scan | restore | wipe | dump-mft | dump-sector)
        command="${words[i]}"
        break
        ;;
    esac
  done

  case "$prev" in
    --format)
      COMPREPLY=($(compgen -W "table csv json" -- "$cur"))
      return
      ;;
    --to)
      _filedir -d
      return
      ;;
    --out | --manifest)
      _filedir
      return
      ;;
    --index | --name | --min-status)
      return
      ;;
  esac

  local options
  case "$command" in
    "") options="--help --version --quiet -q $commands" ;;
    drives | scan) options="--help --format" ;;
    restore) options="--help --to --keep-folders --allow-same-volume --index --name --min-status --manifest" ;;
    wipe) options="--help --index --yes -y" ;;
    dump-mft) options="--help --index --out" ;;
    dump-sector) options="--help --out" ;;
  esac

  if [[ "$cur" == -* || -z "$command" ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  # Sources: image files and block devices.
  _filedir
}
complete -F _vantrel_cli vantrel-cli
