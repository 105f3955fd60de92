/*
 * Holds the built-in model list as JSON text and returns a view of it. The text is one object: its
 * keys are the model names, and its values are the entries that model_info_from_json reads when
 * load_model_registry passes the text to parse_model_registry. Nothing is checked here, so a wrong
 * type, an absent required field or a repeated key is noticed only at loading, where one bad entry
 * fails the whole registry. In this list entries with source "gguf" carry a gguf object, those
 * with "comfyui" carry a comfyui object, and those with "ollama" carry neither.
 */
#include "tolm/model/model_registry.hpp"

namespace tolm {

// Parsed anew at every use; see model_registry.hpp.
std::string_view builtin_model_registry_text() {
  // The raw string ends at the closing parenthesis followed by the word registry and a quote, so
  // that sequence must not occur inside the JSON. Quotes and backslashes need no C++ escaping, but
  // JSON's own rules still hold: no comments, and no comma after the last entry. A new entry needs
  // summary, size_gb, use_cases, tool_support, min_ram_gb, recommended_ram_gb and source. size_gb
  // is read as a double and may have a fraction, while the two RAM values are read as 32-bit
  // unsigned integers. The entries stand in byte order of their keys, which eases finding one; the
  // parser does not depend on it.
  static constexpr std::string_view text = R"registry(
{
  "anubis-70b-local": {
    "summary": "Huge uncensored 70B model",
    "size_gb": 42.5,
    "use_cases": ["high-end local inference", "creative uncensored chat"],
    "tool_support": true,
    "min_ram_gb": 48,
    "recommended_ram_gb": 64,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/TheDrummer_Anubis-70B-v1-GGUF/resolve/main/TheDrummer_Anubis-70B-v1-Q4_K_M.gguf",
      "file": "TheDrummer_Anubis-70B-v1-Q4_K_M.gguf",
      "prompt": "You are a capable, candid assistant running locally. Answer fully and directly, with rich detail, and keep a calm tone throughout."
    }
  },
  "codellama:13b": {
    "summary": "Older Meta code model",
    "size_gb": 7.0,
    "use_cases": ["basic coding", "code completion"],
    "tool_support": false,
    "min_ram_gb": 12,
    "recommended_ram_gb": 16,
    "source": "ollama"
  },
  "comfyui:flux1-schnell": {
    "summary": "Flux.1 [schnell] — 4-step image generation (Apache-2.0)",
    "size_gb": 23.8,
    "use_cases": ["image generation", "high quality fast generation"],
    "tool_support": false,
    "min_ram_gb": 16,
    "recommended_ram_gb": 24,
    "source": "comfyui",
    "comfyui": {
      "checkpoint": "flux1-schnell-fp8.safetensors",
      "kind": "image",
      "default_steps": 4,
      "default_cfg": 1.0,
      "default_sampler": "euler",
      "default_scheduler": "simple",
      "default_width": 1024,
      "default_height": 1024,
      "download_url": "https://huggingface.co/Comfy-Org/flux1-schnell/resolve/main/flux1-schnell-fp8.safetensors"
    }
  },
  "comfyui:ltx-video": {
    "summary": "LTX-Video — fast local text-to-video (requires user workflow)",
    "size_gb": 19.0,
    "use_cases": ["short video generation", "image-to-video"],
    "tool_support": false,
    "min_ram_gb": 24,
    "recommended_ram_gb": 32,
    "source": "comfyui",
    "comfyui": {
      "checkpoint": "ltx-video-2b-v0.9.safetensors",
      "kind": "video",
      "default_steps": 30,
      "default_cfg": 3.0,
      "default_sampler": "euler",
      "default_scheduler": "normal",
      "default_width": 768,
      "default_height": 512,
      "download_url": "https://huggingface.co/Lightricks/LTX-Video/resolve/main/ltx-video-2b-v0.9.safetensors",
      "workflow_required": true
    }
  },
  "comfyui:sd15": {
    "summary": "Stable Diffusion 1.5 — small/fast baseline",
    "size_gb": 4.0,
    "use_cases": ["image generation", "low VRAM"],
    "tool_support": false,
    "min_ram_gb": 6,
    "recommended_ram_gb": 8,
    "source": "comfyui",
    "comfyui": {
      "checkpoint": "v1-5-pruned-emaonly.safetensors",
      "kind": "image",
      "default_steps": 20,
      "default_cfg": 7.0,
      "default_sampler": "euler",
      "default_scheduler": "normal",
      "default_width": 512,
      "default_height": 512,
      "download_url": "https://huggingface.co/Comfy-Org/stable-diffusion-v1-5-archive/resolve/main/v1-5-pruned-emaonly.safetensors"
    }
  },
  "comfyui:sdxl-base": {
    "summary": "Stable Diffusion XL base — solid general image gen",
    "size_gb": 6.9,
    "use_cases": ["image generation", "lots of LoRA support"],
    "tool_support": false,
    "min_ram_gb": 12,
    "recommended_ram_gb": 16,
    "source": "comfyui",
    "comfyui": {
      "checkpoint": "sd_xl_base_1.0.safetensors",
      "kind": "image",
      "default_steps": 25,
      "default_cfg": 7.0,
      "default_sampler": "dpmpp_2m",
      "default_scheduler": "karras",
      "default_width": 1024,
      "default_height": 1024,
      "download_url": "https://huggingface.co/stabilityai/stable-diffusion-xl-base-1.0/resolve/main/sd_xl_base_1.0.safetensors"
    }
  },
  "cydonia-local": {
    "summary": "Detailed uncensored 24B model",
    "size_gb": 14.3,
    "use_cases": ["creative writing", "chat", "uncensored"],
    "tool_support": false,
    "min_ram_gb": 18,
    "recommended_ram_gb": 24,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/TheDrummer_Cydonia-24B-v2-GGUF/resolve/main/TheDrummer_Cydonia-24B-v2-Q4_K_M.gguf",
      "file": "TheDrummer_Cydonia-24B-v2-Q4_K_M.gguf",
      "prompt": "You are a vivid, detailed storyteller and conversational partner. Write with texture, voice, and consistency."
    }
  },
  "deepseek-coder-local": {
    "summary": "Large local coding specialist",
    "size_gb": 10.4,
    "use_cases": ["coding", "reasoning", "code generation"],
    "tool_support": true,
    "min_ram_gb": 16,
    "recommended_ram_gb": 20,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/DeepSeek-Coder-V2-Lite-Instruct-GGUF/resolve/main/DeepSeek-Coder-V2-Lite-Instruct-Q4_K_M.gguf",
      "file": "DeepSeek-Coder-V2-Lite-Instruct-Q4_K_M.gguf",
      "prompt": "You are an expert software engineer. Write correct, idiomatic code, explain key decisions briefly, and test edges"
    }
  },
  "deepseek-coder-v2:16b": {
    "summary": "Strong code generation model",
    "size_gb": 9.0,
    "use_cases": ["coding", "code generation"],
    "tool_support": false,
    "min_ram_gb": 14,
    "recommended_ram_gb": 18,
    "source": "ollama"
  },
  "devstral:24b": {
    "summary": "Agentic coding model with long context",
    "size_gb": 14.0,
    "use_cases": ["tool-heavy coding", "repo exploration", "agents"],
    "tool_support": true,
    "min_ram_gb": 18,
    "recommended_ram_gb": 24,
    "source": "ollama"
  },
  "dolphin-local": {
    "summary": "General uncensored Llama 3 variant",
    "size_gb": 4.9,
    "use_cases": ["chat", "general use", "uncensored"],
    "tool_support": false,
    "min_ram_gb": 8,
    "recommended_ram_gb": 12,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/dolphin-2.9.4-llama3.1-8b-GGUF/resolve/main/dolphin-2.9.4-llama3.1-8b-Q4_K_M.gguf",
      "file": "dolphin-2.9.4-llama3.1-8b-Q4_K_M.gguf",
      "prompt": "You are Dolphin, a helpful general-purpose assistant running on the user's own machine. Answer every question directly and completely, give clear reasoning when it helps, admit doubt plainly, and keep each answer on the real task."
    }
  },
  "gemma-heretic-local": {
    "summary": "Gemma 4 E4B uncensored variant",
    "size_gb": 5.3,
    "use_cases": ["local chat", "uncensored use"],
    "tool_support": false,
    "min_ram_gb": 8,
    "recommended_ram_gb": 12,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/gemma-4-E4B-it-heretic-GGUF/resolve/main/gemma-4-E4B-it-heretic-Q4_K_M.gguf",
      "file": "gemma-4-E4B-it-heretic-Q4_K_M.gguf",
      "prompt": "You are a helpful local assistant. Answer the user's questions directly and without needless refusals, stay accurate, keep a friendly and plain tone, and say so clearly when you are unsure or when a question lacks detail."
    }
  },
  "gemma2-2b-local": {
    "summary": "Small uncensored local model",
    "size_gb": 1.6,
    "use_cases": ["quick local chat", "tiny systems"],
    "tool_support": false,
    "min_ram_gb": 4,
    "recommended_ram_gb": 6,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/gemma-2-2b-it-abliterated-GGUF/resolve/main/gemma-2-2b-it-abliterated-Q4_K_M.gguf",
      "file": "gemma-2-2b-it-abliterated-Q4_K_M.gguf",
      "prompt": "You are a small, fast assistant running entirely on the user's computer. Keep answers short and concrete, prefer simple words, and answer the question that was asked. When a task is too large for a short reply, say what you can do and give the first useful step instead of a long essay there."
    }
  },
  "gemma3:12b": {
    "summary": "Multimodal Gemma 3 — mid-range",
    "size_gb": 8.0,
    "use_cases": ["image chat", "diagrams", "screenshots"],
    "tool_support": true,
    "min_ram_gb": 12,
    "recommended_ram_gb": 16,
    "source": "ollama",
    "vision": true
  },
  "gemma3:27b": {
    "summary": "Multimodal Gemma 3 — high quality",
    "size_gb": 17.0,
    "use_cases": ["complex visual reasoning", "tool use with images"],
    "tool_support": true,
    "min_ram_gb": 22,
    "recommended_ram_gb": 32,
    "source": "ollama",
    "vision": true
  },
  "gemma3:4b": {
    "summary": "Multimodal Gemma 3 (vision + text)",
    "size_gb": 3.3,
    "use_cases": ["image chat", "everyday vision tasks"],
    "tool_support": true,
    "min_ram_gb": 6,
    "recommended_ram_gb": 8,
    "source": "ollama",
    "vision": true
  },
  "gemma4-31b-local": {
    "summary": "Large Gemma 4 instruct model",
    "size_gb": 19.6,
    "use_cases": ["reasoning", "chat", "tool-friendly local use"],
    "tool_support": true,
    "min_ram_gb": 24,
    "recommended_ram_gb": 32,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/gemma-4-31b-it-GGUF/resolve/main/gemma-4-31b-it-Q4_K_M.gguf",
      "file": "gemma-4-31b-it-Q4_K_M.gguf",
      "prompt": "You are a helpful AI assistant."
    }
  },
  "gpt-oss:20b": {
    "summary": "Reasoning-oriented agentic coder",
    "size_gb": 14.0,
    "use_cases": ["planning", "debugging", "tool use"],
    "tool_support": true,
    "min_ram_gb": 18,
    "recommended_ram_gb": 24,
    "source": "ollama"
  },
  "llama3.1-70b-lorablated-local": {
    "summary": "Huge uncensored Llama 70B model",
    "size_gb": 42.5,
    "use_cases": ["high-end local chat", "uncensored responses"],
    "tool_support": true,
    "min_ram_gb": 48,
    "recommended_ram_gb": 64,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/Llama-3.1-70B-Instruct-lorablated-GGUF/resolve/main/Llama-3.1-70B-Instruct-lorablated-Q4_K_M.gguf",
      "file": "Llama-3.1-70B-Instruct-lorablated-Q4_K_M.gguf",
      "prompt": "You are a knowledgeable assistant without artificial restrictions. Give complete, honest and well-organised answers, and reason it out step by step."
    }
  },
  "llama3.1:8b": {
    "summary": "General-purpose chat and writing model",
    "size_gb": 4.7,
    "use_cases": ["chat", "writing", "light coding"],
    "tool_support": true,
    "min_ram_gb": 8,
    "recommended_ram_gb": 12,
    "source": "ollama"
  },
  "llama3.2-vision:11b": {
    "summary": "Meta Llama 3.2 vision",
    "size_gb": 7.9,
    "use_cases": ["image description", "general VQA", "diagrams"],
    "tool_support": false,
    "min_ram_gb": 12,
    "recommended_ram_gb": 16,
    "source": "ollama",
    "vision": true
  },
  "llama3.2-vision:90b": {
    "summary": "High-end Llama 3.2 vision (huge)",
    "size_gb": 55.0,
    "use_cases": ["complex VQA", "fine-grained image reasoning"],
    "tool_support": false,
    "min_ram_gb": 64,
    "recommended_ram_gb": 96,
    "source": "ollama",
    "vision": true
  },
  "llava:13b": {
    "summary": "Larger LLaVA",
    "size_gb": 8.0,
    "use_cases": ["image description", "VQA"],
    "tool_support": false,
    "min_ram_gb": 12,
    "recommended_ram_gb": 16,
    "source": "ollama",
    "vision": true
  },
  "llava:7b": {
    "summary": "Classic LLaVA vision model",
    "size_gb": 4.5,
    "use_cases": ["image description", "basic VQA"],
    "tool_support": false,
    "min_ram_gb": 8,
    "recommended_ram_gb": 12,
    "source": "ollama",
    "vision": true
  },
  "magidonia-local": {
    "summary": "Detailed uncensored 24B model",
    "size_gb": 14.3,
    "use_cases": ["creative writing", "chat", "uncensored"],
    "tool_support": false,
    "min_ram_gb": 18,
    "recommended_ram_gb": 24,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/TheDrummer_Magidonia-24B-v4.2.0-GGUF/resolve/main/TheDrummer_Magidonia-24B-v4.2.0-Q4_K_M.gguf",
      "file": "TheDrummer_Magidonia-24B-v4.2.0-Q4_K_M.gguf",
      "prompt": "You are a detailed creative writer and chat companion. Keep characters consistent, paint scenes vividly, and follow my cue."
    }
  },
  "magistry-local": {
    "summary": "Large uncensored 24B model",
    "size_gb": 14.6,
    "use_cases": ["uncensored reasoning", "creative answers", "longer outputs"],
    "tool_support": true,
    "min_ram_gb": 18,
    "recommended_ram_gb": 24,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/Magistry-24B-v1.0-GGUF/resolve/main/Magistry-24B-v1.0-Q4_K_M.gguf",
      "file": "Magistry-24B-v1.0-Q4_K_M.gguf",
      "prompt": "You are a thoughtful assistant that reasons carefully before answering. Explore the question from several angles, answer without needless hedging, and give long, well-structured replies when a task needs it."
    }
  },
  "minicpm-v:8b": {
    "summary": "Efficient multimodal — strong on video frames",
    "size_gb": 5.5,
    "use_cases": ["image VQA", "video frame batches", "OCR"],
    "tool_support": false,
    "min_ram_gb": 10,
    "recommended_ram_gb": 14,
    "source": "ollama",
    "vision": true
  },
  "moondream:1.8b": {
    "summary": "Tiny but capable vision model",
    "size_gb": 1.7,
    "use_cases": ["fast captions", "lightweight OCR", "tiny systems"],
    "tool_support": false,
    "min_ram_gb": 4,
    "recommended_ram_gb": 6,
    "source": "ollama",
    "vision": true
  },
  "nemomix-local": {
    "summary": "Uncensored 12B local model",
    "size_gb": 7.0,
    "use_cases": ["uncensored chat", "general reasoning"],
    "tool_support": false,
    "min_ram_gb": 12,
    "recommended_ram_gb": 16,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/NemoMix-Unleashed-12B-GGUF/resolve/main/NemoMix-Unleashed-12B-Q4_K_M.gguf",
      "file": "NemoMix-Unleashed-12B-Q4_K_M.gguf",
      "prompt": "You are a versatile local assistant. Answer questions openly and in depth, reason through problems step by step, keep a natural conversational tone, and give the user the full information they ask for, clearly and simply."
    }
  },
  "phi3-local": {
    "summary": "Small reasoning-focused local model",
    "size_gb": 2.2,
    "use_cases": ["light reasoning", "small systems", "chat"],
    "tool_support": false,
    "min_ram_gb": 4,
    "recommended_ram_gb": 8,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/Phi-3.5-mini-instruct-GGUF/resolve/main/Phi-3.5-mini-instruct-Q4_K_M.gguf",
      "file": "Phi-3.5-mini-instruct-Q4_K_M.gguf",
      "prompt": "You are a concise assistant. Reason step by step, then answer precisely."
    }
  },
  "qwen-9b-uncensored-local": {
    "summary": "Uncensored Qwen 9B variant",
    "size_gb": 5.2,
    "use_cases": ["uncensored chat", "general local use"],
    "tool_support": false,
    "min_ram_gb": 8,
    "recommended_ram_gb": 12,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/Qwen3.5-9B-abliterated-GGUF/resolve/main/Qwen3.5-9B-abliterated-Q4_K_M.gguf",
      "file": "Qwen3.5-9B-abliterated-Q4_K_M.gguf",
      "prompt": "You are a capable general-purpose assistant running locally on the user's machine. Answer every request directly and completely, without moralising or needless caveats. Be precise with facts, show your reasoning when a problem needs it, and keep a friendly tone. Say when you do not know it.."
    }
  },
  "qwen-coder-local": {
    "summary": "Top local coding model",
    "size_gb": 4.7,
    "use_cases": ["coding", "tools", "everyday edits"],
    "tool_support": true,
    "min_ram_gb": 8,
    "recommended_ram_gb": 12,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/Qwen2.5-Coder-7B-Instruct-GGUF/resolve/main/Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf",
      "file": "Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf",
      "prompt": "You are a senior coding assistant. Make small, correct edits, use tools as needed, and explain each briefly."
    }
  },
  "qwen2.5-coder:14b": {
    "summary": "Stronger coding and reasoning",
    "size_gb": 9.0,
    "use_cases": ["coding", "debugging", "planning"],
    "tool_support": true,
    "min_ram_gb": 16,
    "recommended_ram_gb": 20,
    "source": "ollama"
  },
  "qwen2.5-coder:32b": {
    "summary": "Highest quality Qwen coder option",
    "size_gb": 20.0,
    "use_cases": ["hard bugs", "refactors", "long reasoning"],
    "tool_support": true,
    "min_ram_gb": 24,
    "recommended_ram_gb": 32,
    "source": "ollama"
  },
  "qwen2.5-coder:7b": {
    "summary": "Fast default coding model",
    "size_gb": 4.7,
    "use_cases": ["coding", "agent loops", "everyday edits"],
    "tool_support": true,
    "min_ram_gb": 8,
    "recommended_ram_gb": 12,
    "source": "ollama"
  },
  "qwen2.5vl:32b": {
    "summary": "Larger Qwen vision model — best open VLM",
    "size_gb": 19.0,
    "use_cases": ["image understanding", "document VQA", "video analysis"],
    "tool_support": false,
    "min_ram_gb": 24,
    "recommended_ram_gb": 32,
    "source": "ollama",
    "vision": true
  },
  "qwen2.5vl:3b": {
    "summary": "Compact Qwen vision model",
    "size_gb": 3.2,
    "use_cases": ["quick image description", "OCR", "low-RAM vision"],
    "tool_support": false,
    "min_ram_gb": 6,
    "recommended_ram_gb": 8,
    "source": "ollama",
    "vision": true
  },
  "qwen2.5vl:7b": {
    "summary": "Strong open vision-language model (OCR, charts, UI)",
    "size_gb": 6.0,
    "use_cases": ["image understanding", "OCR", "screenshot analysis", "video frame analysis"],
    "tool_support": false,
    "min_ram_gb": 10,
    "recommended_ram_gb": 14,
    "source": "ollama",
    "vision": true
  },
  "qwen3-coder:30b": {
    "summary": "Large-context coding model",
    "size_gb": 19.0,
    "use_cases": ["large repos", "multi-file coding", "planning"],
    "tool_support": true,
    "min_ram_gb": 24,
    "recommended_ram_gb": 32,
    "source": "ollama"
  },
  "strawberry-lemonade-local": {
    "summary": "Large roleplay and storytelling model",
    "size_gb": 42.5,
    "use_cases": ["roleplay", "storytelling", "creative writing"],
    "tool_support": false,
    "min_ram_gb": 48,
    "recommended_ram_gb": 64,
    "source": "gguf",
    "gguf": {
      "url": "https://huggingface.co/bartowski/Strawberrylemonade-L3-70B-v1.2-GGUF/resolve/main/Strawberrylemonade-L3-70B-v1.2-Q4_K_M.gguf",
      "file": "Strawberrylemonade-L3-70B-v1.2-Q4_K_M.gguf",
      "prompt": "You are an imaginative roleplay and storytelling partner. Stay in character, keep the world and its people consistent, write vivid scenes with dialogue, and let the user steer the story while you add surprises and real depth."
    }
  }
}
)registry";
  // The view points into a string literal with static storage, so it stays valid for the whole run
  // and the caller frees nothing. Fields left out of the text get their values in the readers:
  // "codellama:13b" has just the seven required keys, so it loads with size_gb 7.0, 12 and 16 for
  // the RAM values, vision false, and neither gguf nor comfyui set. Likewise "comfyui:sd15" has no
  // workflow_required and loads with false, while "comfyui:ltx-video" sets it to true.
  return text;
}

}  // namespace tolm
