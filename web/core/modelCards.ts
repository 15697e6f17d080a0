// The records shared by the catalogue, the provider modules, the on-device tools and the agent.

/** Media a capability takes or makes. */
export type MediaKind = 'image' | 'video' | 'audio' | '3d';
export type OutputKind = MediaKind | 'text' | 'file';

/** One entry of the catalogue: a model capability, an on-device tool or the catch-all. */
export type Capability = {
  id: string;
  label: string;
  description: string;
  inputs: MediaKind[];
  alt_inputs?: MediaKind[][];
  output: OutputKind;
  /** fal catalogue searches as [category, filter]; an empty filter searches the category alone. */
  fal: [string, string][];
  replicate_collection: string | null;
  replicate_query: string;
  featured: string[];
  keywords: string[];
  avoid?: string[];
  unless?: string[];
  local?: boolean;
};

/** One candidate model. */
export type ModelCard = {
  provider: string;
  model_id: string;
  display_name: string;
  category: string;
  description: string;
  tags: string[];
  thumbnail_url: string | null;
  page_url: string | null;
  price_label: string | null;
  unit_price: number | null;
  unit: string | null;
  run_count: number | null;
  score: number;
  recommended: boolean;
  featured: boolean;
  est_usd?: number;
  est_seconds?: number;
};

/** A card with every member at its empty value; every card source starts from it. */
export function emptyModelCard(): ModelCard {
  return {
    provider: '',
    model_id: '',
    display_name: '',
    category: '',
    description: '',
    tags: [],
    thumbnail_url: null,
    page_url: null,
    price_label: null,
    unit_price: null,
    unit: null,
    run_count: null,
    score: 0,
    recommended: false,
    featured: false,
  };
}

export type FieldKind = 'enum' | 'boolean' | 'integer' | 'number' | 'text' | 'longtext' | 'json' | 'media' | 'media_list';

export type FieldMediaKind = 'mask' | 'audio' | 'video' | '3d' | 'image' | 'file';

/** One editable model input. */
export type InputField = {
  name: string;
  label: string;
  kind: FieldKind;
  media_kind: FieldMediaKind | null;
  enum_values: unknown[];
  default: unknown;
  description: string;
  required: boolean;
  minimum: number | null;
  maximum: number | null;
  advanced: boolean;
};

/** A field with the empty values every field list starts from. */
export function emptyInputField(name: string, label: string, kind: FieldKind): InputField {
  return {
    name,
    label,
    kind,
    media_kind: null,
    enum_values: [],
    default: null,
    description: '',
    required: false,
    minimum: null,
    maximum: null,
    advanced: false,
  };
}

/** One media input of a prepared call and the files placed in it. */
export type MediaSlot = {
  name: string;
  label: string;
  kind: FieldMediaKind;
  multiple: boolean;
  required: boolean;
  node_ids: string[];
};

/** A model call being prepared: the values to send, the files placed, and what is still missing. */
export type PreparedInputs = {
  fields: InputField[];
  values: Record<string, unknown>;
  media: MediaSlot[];
  agent_set: string[];
  missing: string[];
  notes: string[];
};

/** An attached file as the call preparation receives it ("A1", "A2", ...). */
export type FileReference = {
  reference: string;
  node_id: string;
  kind: string;
  title: string;
};
